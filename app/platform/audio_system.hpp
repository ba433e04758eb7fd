// The system audio interface as a program sees it: the audio objects (the
// system object, devices, processes) and their properties, and output queues
// that play buffers of samples into a device.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace valtric::platform {

using AudioObjectID = std::uint32_t;
using AudioStatus = std::int32_t;

// A four-character code, the first character in the highest byte.
constexpr std::uint32_t audioCode(const char (&text)[5]) {
  return (std::uint32_t(std::uint8_t(text[0])) << 24) | (std::uint32_t(std::uint8_t(text[1])) << 16) |
         (std::uint32_t(std::uint8_t(text[2])) << 8) | std::uint32_t(std::uint8_t(text[3]));
}

struct AudioAddress {
  std::uint32_t selector;
  std::uint32_t scope = audioCode("glob");
  std::uint32_t element = 0;
};

// CoreAudio's objects, scopes, selectors and statuses, by its own codes.
inline constexpr AudioObjectID kSystemObject = 1;
inline constexpr AudioObjectID kNoObject = 0;

inline constexpr std::uint32_t kScopeGlobal = audioCode("glob");
inline constexpr std::uint32_t kScopeInput = audioCode("inpt");
inline constexpr std::uint32_t kScopeOutput = audioCode("outp");

// The system object.
inline constexpr std::uint32_t kDevices = audioCode("dev#");
inline constexpr std::uint32_t kDefaultInputDevice = audioCode("dIn ");
inline constexpr std::uint32_t kProcessObjects = audioCode("prs#");
// A device.
inline constexpr std::uint32_t kDeviceUID = audioCode("uid ");
inline constexpr std::uint32_t kDeviceName = audioCode("lnam");
inline constexpr std::uint32_t kDeviceIsAlive = audioCode("livn");
inline constexpr std::uint32_t kCanBeDefaultDevice = audioCode("dflt");
inline constexpr std::uint32_t kDeviceStreams = audioCode("stm#");
inline constexpr std::uint32_t kIsRunningSomewhere = audioCode("gone");
// A process.
inline constexpr std::uint32_t kProcessID = audioCode("ppid");
inline constexpr std::uint32_t kIsRunningInput = audioCode("piri");
inline constexpr std::uint32_t kProcessDevices = audioCode("pdv#");

inline constexpr AudioStatus kBadObject = AudioStatus(audioCode("!obj"));
inline constexpr AudioStatus kUnknownProperty = AudioStatus(audioCode("who?"));
inline constexpr AudioStatus kBadPropertySize = AudioStatus(audioCode("!siz"));
inline constexpr AudioStatus kUnsupportedOperation = AudioStatus(audioCode("unop"));
inline constexpr AudioStatus kIllegalOperation = AudioStatus(audioCode("nope"));

// A 32-bit property value and an object list as the properties carry them.
inline std::vector<std::uint8_t> valueBytes(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}
inline std::vector<std::uint8_t> objectListBytes(const std::vector<AudioObjectID>& ids) {
  std::vector<std::uint8_t> bytes(ids.size() * sizeof(AudioObjectID));
  if (!ids.empty()) std::memcpy(bytes.data(), ids.data(), bytes.size());
  return bytes;
}
// The value and the list back from the bytes: a value of another size is
// none, a list that cannot be read or is not whole objects is empty.
inline std::optional<std::uint32_t> valueOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes || bytes->size() != sizeof(std::uint32_t)) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, bytes->data(), sizeof value);
  return value;
}
inline std::vector<AudioObjectID> objectListOf(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes || bytes->size() % sizeof(AudioObjectID) != 0) return {};
  std::vector<AudioObjectID> ids(bytes->size() / sizeof(AudioObjectID));
  if (!ids.empty()) std::memcpy(ids.data(), bytes->data(), bytes->size());
  return ids;
}

// Linear PCM as a queue plays it.
struct PCMFormat {
  double sampleRate;
  std::uint32_t formatFlags;
  std::uint32_t bytesPerPacket;
  std::uint32_t framesPerPacket;
  std::uint32_t bytesPerFrame;
  std::uint32_t channelsPerFrame;
  std::uint32_t bitsPerChannel;
};

inline constexpr std::uint32_t kPCMSignedInteger = 4;
inline constexpr std::uint32_t kPCMPacked = 8;

// One buffer of an output queue; the queue owns it.
struct AudioQueueBuffer {
  void* data;
  std::uint32_t capacity;  // bytes
  std::uint32_t byteSize;  // bytes to play
};

class AudioOutputQueue;

// Called on the queue's own thread each time a buffer has played; the
// callback refills it and hands it back with `enqueue`.
using AudioQueueCallback = void (*)(void* user, AudioOutputQueue& queue, AudioQueueBuffer& buffer);

// An output queue. Destroying it stops it at once and frees its buffers; no
// callback runs after that.
class AudioOutputQueue {
 public:
  virtual ~AudioOutputQueue() = default;

  // The device the queue plays into, by unique identifier.
  virtual AudioStatus setCurrentDevice(const std::string& uid) = 0;
  virtual std::optional<std::string> currentDevice() = 0;
  // Whether the queue is running; none when that cannot be read.
  virtual std::optional<std::uint32_t> isRunning() = 0;

  virtual AudioStatus allocateBuffer(std::uint32_t bytes, AudioQueueBuffer*& buffer) = 0;
  virtual AudioStatus enqueue(AudioQueueBuffer& buffer) = 0;
  virtual AudioStatus start() = 0;
  // Stops at once, without playing what is queued.
  virtual AudioStatus stop() = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;

  // The property's value as bytes; none when it cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> read(AudioObjectID object, const AudioAddress& address) = 0;
  // A string property; none when it cannot be read or is no string.
  virtual std::optional<std::string> readText(AudioObjectID object, const AudioAddress& address) = 0;
  virtual AudioStatus write(AudioObjectID object, const AudioAddress& address, std::span<const std::uint8_t> value) = 0;

  // A new output queue for the format, playing into the default output
  // until another device is chosen; none with a non-zero status on failure.
  virtual std::unique_ptr<AudioOutputQueue> newOutput(const PCMFormat& format, AudioQueueCallback callback, void* user,
                                                      AudioStatus& status) = 0;
};

}  // namespace valtric::platform
