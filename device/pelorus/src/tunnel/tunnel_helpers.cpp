#include "tunnel/tunnel_helpers.hpp"

namespace pelorus::tunnel {

ReadWritePtr into_inner(CdTunnel tunnel) { return std::move(tunnel.stream); }

std::string debug(const CoreDeviceProxy& proxy) { return "CoreDeviceProxy { info: " + debug(proxy.tunnel.info) + " }"; }

}  // namespace pelorus::tunnel
