/*
 * Turns a raw byte into a readiness code and a code into the advice shown to the user. The route
 * matters for one code only, `reconnect`, whose text comes from `controlUnavailable`.
 */
#include "live/voice_readiness.hpp"

namespace valtric::live {

std::optional<VoiceReadiness> voiceReadinessFrom(std::uint8_t raw) {
  // The codes run from 0 to `valtricBusy` without a gap, so one upper bound is enough: 10 is
  // accepted and 11 gives none. A code added after `valtricBusy` must become the new bound here.
  if (raw > static_cast<std::uint8_t>(VoiceReadiness::valtricBusy)) return std::nullopt;
  return static_cast<VoiceReadiness>(raw);
}

std::string controlUnavailable(bool remote) {
  if (remote) {
    return "Tailscale is connected, but iPhone control is offline. Keep both devices unlocked. If control stays "
           "offline, return to Wi-Fi to restore it.";
  }
  return "Unlock both devices and check that they\u2019re on the same Wi-Fi.";
}

std::optional<std::string> correction(VoiceReadiness code, bool remote) {
  // With no `default`, a compiler that warns about unhandled enumerators can point out a new code
  // that has no text.
  switch (code) {
    case VoiceReadiness::unknown:
    case VoiceReadiness::ready:
      return std::nullopt;
    case VoiceReadiness::unlockMac:
      return "Unlock your Mac and keep it awake during the session.";
    case VoiceReadiness::closeViewer:
      return "Close the iPhone viewer on your Mac first. Wait a few seconds, then try again.";
    case VoiceReadiness::busy:
      return "Your Mac is busy. Finish the other session or setup step, then try again.";
    case VoiceReadiness::microphone:
      return "On your Mac, open Varora Orrin and install Valtric Microphone under Voice input.";
    case VoiceReadiness::accessibility:
      return "On your Mac, allow Varora Orrin in System Settings \u2192 Privacy & Security \u2192 Accessibility.";
    case VoiceReadiness::pairing:
      return "iPhone control needs a new pairing. Check Developer Mode on this iPhone and pair again on your Mac.";
    case VoiceReadiness::reconnect:
      return controlUnavailable(remote);
    case VoiceReadiness::usagePaused:
      return "Valtric paused at a usage limit. Review the Usage prompt in Valtric on your Mac before trying again.";
    case VoiceReadiness::valtricBusy:
      return "Valtric is already working. Finish its current task on your Mac, then try again.";
  }
  // Reached only by a value outside the named codes, which an enum with a fixed underlying type
  // can hold.
  return std::nullopt;
}

}  // namespace valtric::live
