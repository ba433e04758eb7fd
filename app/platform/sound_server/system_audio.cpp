#include "platform/sound_server/system_audio.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "base/diagnostics.hpp"
#include "platform/audio_server/audio_server.hpp"
#include "platform/runtime_folder.hpp"
#include "platform/sound_server/sound_server_audio.hpp"

namespace valtric::platform::sound_server {
namespace {

std::atomic<AudioSystem*> installed{nullptr};

AudioSystem& chosen() {
  static std::unique_ptr<SoundServerAudio> sound =
      SoundServerAudio::connect({std::nullopt, {}, std::filesystem::path(kSystemPlugInFolder), microphoneFolder()});
  if (sound) {
    base::logLine("Audio · sound server " + sound->server().name + " " + sound->server().version);
    return *sound;
  }
  static audio_server::AudioServer simulated(
      audio_server::ServerOptions{.bundles = {}, .plugInFolder = std::filesystem::path(kSystemPlugInFolder)});
  base::logLine("Audio · no sound server answers; a simulated audio server hosts the plug-ins");
  return simulated;
}

}  // namespace

AudioSystem& currentAudioSystem() {
  if (AudioSystem* system = installed.load()) return *system;
  static AudioSystem& system = chosen();
  return system;
}

AudioSystem* useAudioSystem(AudioSystem* system) { return installed.exchange(system); }

std::filesystem::path microphoneFolder() {
  try {
    const auto folder = runtimeFolder() / "valtric-audio";
    ::mkdir(folder.c_str(), 0700);
    struct stat s {};
    if (::lstat(folder.c_str(), &s) == 0 && S_ISDIR(s.st_mode) && s.st_uid == ::geteuid() && (s.st_mode & 077) == 0)
      return folder;
  } catch (const RuntimeFolderError&) {
    // No private folder: nothing is published.
  }
  return {};
}

}  // namespace valtric::platform::sound_server
