// The audio bridge: the phone's voice played into the virtual microphone.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/audio_system.hpp"
#include "platform/workspace.hpp"
#include "voice/microphone_samples.hpp"

namespace valtric::voice {

// Plays the phone's voice into the virtual microphone's output stream, whose
// input stream the agent app records, and makes that device the default
// input while it runs. Found by the device's unique identifier alone.
class AudioBridge {
 public:
  // The bridge's error; its description is a complete user-facing sentence.
  class Issue : public std::runtime_error {
   public:
    explicit Issue(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
  };

  // What the bridge works through.
  struct Services {
    platform::AudioSystem& audio;
    platform::Workspace& workspace;
    // Sleeps the calling thread for that many seconds.
    std::function<void(double)> pause;
  };
  // The process's audio system and workspace, and the real clock.
  static Services systemServices();

  // The unique identifiers looked for, in this order: the virtual
  // microphone's, then the previous driver release's.
  static const std::vector<std::string>& identifiers();

  // A usable virtual device exists.
  static bool available(platform::AudioSystem& audio);
  static bool available();
  // Its unique identifier.
  static std::optional<std::string> availableUID(platform::AudioSystem& audio);
  static std::optional<std::string> availableUID();

  explicit AudioBridge(Services services = systemServices());
  // Stops.
  ~AudioBridge();

  AudioBridge(const AudioBridge&) = delete;
  AudioBridge& operator=(const AudioBridge&) = delete;

  // Builds and starts the queue and makes the device the default input;
  // throws Issue.
  void start();
  // Appends the audio while started; drops it otherwise.
  void write(std::span<const std::uint8_t> audio);
  // Stops and frees the queue and puts the previous default input back when
  // nobody changed it meanwhile. Safe when nothing is started.
  void stop();

  // The whole route is intact.
  bool routeValid();
  // Some process reads input from the device in use.
  bool anyInputClient();
  // Some process reads the device in use, and each one is either `pid` or
  // the system's screen-recording service.
  bool hasVoiceReader(int pid);
  bool isUsingInput(int pid);

  MicrophoneSamples& samples() { return samples_; }

 private:
  struct Picked {
    platform::AudioObjectID device;
    std::string uid;
  };

  static std::optional<Picked> pick(platform::AudioSystem& audio);
  static void played(void* user, platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer);
  [[noreturn]] void fail(const std::string& description);
  void prepareQueue(const Picked& picked);
  bool select(platform::AudioObjectID device);
  std::vector<int> readers(platform::AudioObjectID device);
  bool isScreenRecorder(int pid);
  void restoreDefaultInput();

  Services services_;
  std::optional<std::string> previousUID_;
  platform::AudioObjectID selected_ = 0;
  std::optional<std::string> selectedUID_;
  std::unique_ptr<platform::AudioOutputQueue> queue_;
  MicrophoneSamples samples_;
};

}  // namespace valtric::voice
