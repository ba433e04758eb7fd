// The live pairing as the Varora Orrin app takes it from the Mac: the pairing link of the QR code
// or the file the developer hand-over copies, and the Bonjour name the Mac's live link goes by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/phone/orrin_app/live_phone.hpp"

namespace tools::phone::orrin_app {

struct PhonePairing {
  std::string host;   // the Mac's Tailscale IPv4 address, or "nearby"
  std::string phone;  // the phone's, or "nearby"
  std::string name;   // the Mac's name
  PhoneKey key{};

  // The pairing was made for Tailscale: two distinct Tailscale addresses.
  bool tailscale() const;
};

// From the link "valtric-live://pair?v=1#" and the URL-safe Base64 of the JSON, or from that JSON
// itself; none when it is neither, a key is missing or not text, or the secret is not 32 bytes
// of standard Base64.
std::optional<PhonePairing> readPairing(const std::string& text);

// "mo-" and the lower-case hex of the first 12 bytes of SHA-256 over the label the app shares
// with the Mac and the key.
std::string serviceNameFor(const PhoneKey& key);

// The live link's Bonjour type in "local." (DNS-SD carries "_tcp" as the protocol of a TCP
// service), and its ports.
inline constexpr const char* liveServiceType = "_deruravivev._tcp";
inline constexpr std::uint16_t tailscalePort = 8422;
inline constexpr std::uint16_t nearbyPort = 8423;

}  // namespace tools::phone::orrin_app
