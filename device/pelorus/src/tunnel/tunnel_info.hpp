// The parameters a CDTunnel handshake agrees on.
#pragma once

#include <cstdint>
#include <string>

namespace pelorus::tunnel {

// The parameters a CDTunnel handshake agrees on.
struct TunnelInfo {
  std::string client_address;
  std::string netmask;
  std::string server_address;
  std::uint16_t mtu = 0;
  std::uint16_t server_rsd_port = 0;

  bool operator==(const TunnelInfo&) const = default;
};

// "TunnelInfo { client_address: \"fd00::2\", netmask: \"\", server_address: ..., mtu: 1500, server_rsd_port: 0 }"
std::string debug(const TunnelInfo& info);

// The largest TCP segment payload the stack uses on a tunnel of this MTU: mtu − 60, or 0 below 60.
constexpr std::uint16_t segment_payload_limit(std::uint16_t mtu) {
  return mtu < 60 ? 0 : static_cast<std::uint16_t>(mtu - 60);
}

}  // namespace pelorus::tunnel
