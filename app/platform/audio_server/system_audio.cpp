#include "platform/audio_server/system_audio.hpp"

#include <atomic>

#include "platform/audio_server/audio_server.hpp"

namespace valtric::platform::audio_server {
namespace {

std::atomic<AudioSystem*> installed{nullptr};

AudioSystem& hostedSystem() {
  static AudioServer server(ServerOptions{.bundles = {}, .plugInFolder = std::filesystem::path(kSystemPlugInFolder)});
  return server;
}

}  // namespace

AudioSystem& currentAudioSystem() {
  AudioSystem* system = installed.load();
  return system ? *system : hostedSystem();
}

AudioSystem* useAudioSystem(AudioSystem* system) { return installed.exchange(system); }

}  // namespace valtric::platform::audio_server
