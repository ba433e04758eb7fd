// valtric-phone --live: the Varora Orrin app's end of the live link, run as the app runs it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.hpp"
#include "tools/phone/orrin_app/orrin_pairing.hpp"

namespace tools::phone::orrin_app {

// "--live" and what follows it:
//   --live PAIRING [--mac ADDRESS[:PORT]] [--voice FILE.wav | --tone HERTZ] [--seconds SECONDS]
// PAIRING is the pairing link the Mac's QR code holds, or a file holding that link or the JSON
// the developer hand-over copies. Without --mac the Mac is found as the app finds it: over
// Tailscale at the pairing's address, else by Bonjour under the pairing's name. The voice is the
// WAV file (16-bit PCM, one channel, 48 kHz) or a tone, 440 Hz without either; the phone ends
// the session after SECONDS (the WAV file's length, or 10 s for a tone). Prints what happens;
// exits 0 when a session ran, 1 when none could, 2 when the Mac broke the wire rules, 64 on a
// usage error.
int runLive(const std::vector<std::string>& args);

struct MacAddress {
  std::string host;
  std::uint16_t port;
};

// The Mac's live link found by Bonjour under `name`, waiting up to `seconds`: its first address
// that is not link-local. Throws std::runtime_error when no DNS-SD daemon answers.
std::optional<MacAddress> browseForMac(
    const std::string& name, double seconds,
    valtric::platform::dnssd::DnsSd& dnssd = valtric::platform::dnssd::systemDnsSd());

}  // namespace tools::phone::orrin_app
