#include "tunnel/tunnel_info.hpp"

#include "core/pelorus_error.hpp"

namespace pelorus::tunnel {

std::string debug(const TunnelInfo& info) {
  return "TunnelInfo { client_address: " + debug_quote(info.client_address) +
         ", netmask: " + debug_quote(info.netmask) + ", server_address: " + debug_quote(info.server_address) +
         ", mtu: " + std::to_string(info.mtu) + ", server_rsd_port: " + std::to_string(info.server_rsd_port) + " }";
}

}  // namespace pelorus::tunnel
