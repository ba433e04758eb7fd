// A hosted plug-in's microphone published as a capture device of the sound server.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_server/device_io.hpp"
#include "platform/sound_server/pulse_client.hpp"

namespace valtric::platform::sound_server {

// Publishes the input stream of one hosted device as a source of the sound server, so that any
// program records it: a pipe source named by the device's unique identifier, which the server
// reads and this client feeds each IO cycle with the frames the input stream gave, as 16-bit
// samples. One process publishes a device at a time: the one holding its lock file.
class MicrophonePublisher final : public audio_server::IOClient {
 public:
  static constexpr std::uint32_t rate = 48000;

  // `folder` holds the pipe and the lock; it must be private to the user. With no folder (an
  // empty path) nothing is published.
  MicrophonePublisher(PulseClient& pulse, std::string uid, std::string name, std::filesystem::path folder);
  // Unloads the pipe source when this one loaded it.
  ~MicrophonePublisher() override;

  MicrophonePublisher(const MicrophonePublisher&) = delete;
  MicrophonePublisher& operator=(const MicrophonePublisher&) = delete;

  // Makes the source, or makes it again after the server lost it; false when it cannot be had.
  bool publish();
  // The source is this one's, on the server's current connection.
  bool published() const;
  // Another process publishes the device.
  bool heldElsewhere() const { return heldElsewhere_; }

  const std::string& uid() const { return uid_; }
  std::filesystem::path pipePath() const;

  // The frames of one IO cycle, written to the pipe without waiting; dropped when the server
  // does not keep up.
  void input(double sampleTime, std::span<const float> frames) override;

 private:
  bool takeLock();
  void unloadOwn();
  void removeStale();

  PulseClient& pulse_;
  const std::string uid_;
  const std::string name_;
  const std::filesystem::path folder_;

  int lock_ = -1;
  bool heldElsewhere_ = false;
  std::optional<std::uint32_t> module_;
  std::uint64_t generation_ = 0;

  // The pipe's write end; the IO thread only tries this lock.
  mutable std::mutex pipeLock_;
  int pipe_ = -1;
  std::vector<std::int16_t> samples_;
};

}  // namespace valtric::platform::sound_server
