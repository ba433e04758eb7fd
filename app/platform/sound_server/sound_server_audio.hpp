// The audio system of a Linux machine: its sound server's capture devices, and the plug-ins an
// audio server of this process hosts, their microphones published to the sound server.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_server/audio_server.hpp"
#include "platform/audio_system.hpp"
#include "platform/sound_server/microphone_publisher.hpp"
#include "platform/sound_server/pulse_client.hpp"

namespace valtric::platform::sound_server {

struct SoundServerOptions {
  // The server string; none finds the user's server as every program does.
  std::optional<std::string> server;
  // Plug-in bundles hosted at once, and a folder whose bundles are hosted when they appear.
  std::vector<std::filesystem::path> bundles;
  std::optional<std::filesystem::path> plugInFolder;
  // A folder private to the user for the published microphones' pipes and locks.
  std::filesystem::path folder;
};

// The audio objects as a program sees them on Linux:
// - the devices are the sound server's sources (its capture devices: microphones, and the
//   monitors of its playback devices), and the devices of the hosted plug-ins;
// - a hosted device that can be the default input is published as a source named by its unique
//   identifier, which stands for the device: it is listed once, as the hosted device;
// - the default input is the server's default source;
// - the processes are the programs recording from the server, as they were at the last listing
//   of the process objects.
// Output queues play into hosted devices. Every member may be called from any thread.
class SoundServerAudio final : public AudioSystem {
 public:
  // None when no sound server answers.
  static std::unique_ptr<SoundServerAudio> connect(SoundServerOptions options);
  ~SoundServerAudio() override;

  std::optional<std::vector<std::uint8_t>> read(AudioObjectID object, const AudioAddress& address) override;
  std::optional<std::string> readText(AudioObjectID object, const AudioAddress& address) override;
  AudioStatus write(AudioObjectID object, const AudioAddress& address, std::span<const std::uint8_t> value) override;
  std::unique_ptr<AudioOutputQueue> newOutput(const PCMFormat& format, AudioQueueCallback callback, void* user,
                                              AudioStatus& status) override;

  // The server as it answered first: its name and version.
  const ServerInfo& server() const { return server_; }
  audio_server::AudioServer& hosted() { return hosted_; }

 private:
  class CountedQueue;
  SoundServerAudio(SoundServerOptions options, std::unique_ptr<PulseClient> pulse, ServerInfo server);

  std::vector<AudioObjectID> devices();
  void publishHosted(AudioObjectID device, const std::string& uid);
  std::optional<std::string> hostedUID(AudioObjectID device);
  bool onServer(const std::string& uid) const;
  AudioObjectID deviceNamed(const std::string& name);
  std::optional<std::string> sourceNamed(AudioObjectID device) const;
  std::optional<std::vector<std::uint8_t>> readHosted(AudioObjectID device, const std::string& uid,
                                                      const AudioAddress& address);
  std::optional<std::vector<std::uint8_t>> readSource(AudioObjectID device, const std::string& name,
                                                      const AudioAddress& address);
  std::optional<std::vector<std::uint8_t>> readRecorder(const RecorderInfo& recorder, const AudioAddress& address);
  void played(const std::string& uid, int change);

  const SoundServerOptions options_;
  std::unique_ptr<PulseClient> pulse_;
  const ServerInfo server_;
  audio_server::AudioServer hosted_;

  mutable std::recursive_mutex mutex_;
  std::map<std::string, std::unique_ptr<MicrophonePublisher>> publishers_;
  std::set<std::string> feeding_;  // publishers attached to their device's IO
  std::map<std::string, AudioObjectID> sourceIDs_;
  std::map<std::uint32_t, AudioObjectID> recorderIDs_;
  std::map<AudioObjectID, RecorderInfo> recorders_;  // the last listing
  std::map<std::string, int> playing_;               // started output queues by device
  AudioObjectID nextID_;
};

}  // namespace valtric::platform::sound_server
