// Addresses as the nearby road compares and stores them: one canonical text
// per address, and whether an address lies on one of the computer's own
// local networks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.hpp"

namespace valtric::phone::nearby {

struct NearbyNetwork {
  // A dotted-quad IPv4 text as it is; an IPv6 text in its compressed lower-case
  // form, a link-local one with "%" and its interface's number; nothing for
  // anything else (IPv4-mapped IPv6, a zone on a global address, a link-local
  // address without a known zone...).
  static std::optional<std::string> canonical(std::string_view text);

  // Whether `address` is a peer on the network `network`/`mask` (all of one
  // length): not the network's own address, and equal to it under the mask.
  static bool contains(const std::vector<std::uint8_t>& address, const std::vector<std::uint8_t>& network,
                       const std::vector<std::uint8_t>& mask);

  // Whether the address is a peer on one of the computer's wired, Wi-Fi or
  // bridged networks, reading the interface list afresh.
  static bool onLAN(std::string_view text);
  // The same over a given interface list (nothing: it could not be read).
  static bool onLAN(std::string_view text, const std::optional<std::vector<platform::InterfaceAddress>>& interfaces);
};

}  // namespace valtric::phone::nearby
