// The readiness codes the Mac answers to the phone app's voice probe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace valtric::live {

// The one-byte readiness code the Mac answers to the phone app's probe.
enum class VoiceReadiness : std::uint8_t {
  unknown = 0,
  ready = 1,
  unlockMac = 2,
  closeViewer = 3,
  busy = 4,
  microphone = 5,
  accessibility = 6,
  pairing = 7,
  reconnect = 8,
  usagePaused = 9,
  valtricBusy = 10,
};

inline constexpr std::array<VoiceReadiness, 11> allVoiceReadiness = {
    VoiceReadiness::unknown,   VoiceReadiness::ready,       VoiceReadiness::unlockMac,     VoiceReadiness::closeViewer,
    VoiceReadiness::busy,      VoiceReadiness::microphone,  VoiceReadiness::accessibility, VoiceReadiness::pairing,
    VoiceReadiness::reconnect, VoiceReadiness::usagePaused, VoiceReadiness::valtricBusy,
};

// The code for a raw byte; none above the last code.
std::optional<VoiceReadiness> voiceReadinessFrom(std::uint8_t raw);

// The user-facing correction for a code, none for `unknown` and `ready`.
// `remote` says whether the live link runs over Tailscale (it picks the
// text of `reconnect`).
std::optional<std::string> correction(VoiceReadiness code, bool remote = false);

// The text for iPhone control being offline.
std::string controlUnavailable(bool remote);

}  // namespace valtric::live
