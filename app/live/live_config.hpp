// The live link's pairing record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/ip/address.hpp>

namespace valtric::live {

// The pairing record of the live link: the addresses the link uses, the
// Mac's display name and the shared key (32 bytes, standard Base64).
struct LiveConfig {
  std::string host;
  std::string phone;
  std::string name;
  std::string secret;

  // The Bonjour service type the link advertises. DNS-SD carries only
  // "_tcp" and "_udp" as a service's protocol label, and this is a TCP service.
  static constexpr std::string_view serviceType = "_deruravivev._tcp";
  static constexpr std::string_view serviceDomain = "local.";
  // The fixed label the phone app hashes with the key to find this Mac's
  // Bonjour name; it must stay the same text as the app's.
  static constexpr std::string_view serviceLabel = "valtric-live-bonjour-1";
  static_assert(serviceLabel.size() == 22);
  // The nearby route's address text.
  static constexpr std::string_view nearby = "nearby";

  // "mo-" and 24 hex digits the phone app computes from the same key.
  std::string serviceName() const;
  // The 32 key bytes, none when the secret is not Base64 of exactly 32 bytes.
  std::optional<std::array<std::uint8_t, 32>> key() const;
  bool hasTailscale() const;
  bool isValid() const;

  // Compact JSON with the keys in field order.
  std::string json() const;
  // None unless all four keys are present as strings.
  static std::optional<LiveConfig> fromJson(std::string_view text);

  // A canonical dotted-quad IPv4 text in 100.64.0.0/10.
  static bool privateIP(std::string_view text);
  // The text by which the link compares and stores peers: IPv4 (also when
  // mapped into IPv6) as a dotted quad, IPv6 without interface unless it is
  // link-local with one, which gets "%" and the interface's index.
  static std::optional<std::string> routeAddress(const asio::ip::address& peer);

  bool operator==(const LiveConfig&) const = default;
};

}  // namespace valtric::live
