// The process's audio system, and the folder the system's audio plug-ins live in.
#pragma once

#include <filesystem>
#include <string>

#include "platform/audio_system.hpp"

namespace valtric::platform::sound_server {

// The system's audio plug-in folder.
inline constexpr const char* kSystemPlugInFolder = "/Library/Audio/Plug-Ins/HAL";

// The audio system of this process: the one installed with `useAudioSystem`; else, chosen on
// first use and named in the log, the machine's sound server with the plug-ins of the system's
// audio plug-in folder hosted beside it, or, when no sound server answers, a simulated audio
// server of this process hosting those plug-ins.
AudioSystem& currentAudioSystem();

// Installs `system` (none restores the default) and returns the one it replaces. The caller
// keeps it alive while installed.
AudioSystem* useAudioSystem(AudioSystem* system);

// The folder of the published microphones' pipes and locks: "valtric-audio" in the user's
// runtime folder, made private to the user.
std::filesystem::path microphoneFolder();

}  // namespace valtric::platform::sound_server
