// The process's audio system, and the folder the system's audio plug-ins live in.
#pragma once

#include "platform/audio_system.hpp"

namespace valtric::platform::audio_server {

// The system's audio plug-in folder.
inline constexpr const char* kSystemPlugInFolder = "/Library/Audio/Plug-Ins/HAL";

// The audio system of this process: the one installed with
// `useAudioSystem`, else an audio server of this process hosting the
// plug-ins of the system's audio plug-in folder.
AudioSystem& currentAudioSystem();

// Installs `system` (none restores the default) and returns the one it
// replaces. The caller keeps it alive while installed.
AudioSystem* useAudioSystem(AudioSystem* system);

}  // namespace valtric::platform::audio_server
