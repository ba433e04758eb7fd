// Helpers around a CDTunnel and the USB road's proxy service: unwrapping and debug forms.
#pragma once

#include <string>

#include "core/read_write.hpp"
#include "tunnel/cd_tunnel.hpp"

namespace pelorus::tunnel {

// The stream underneath; the tunnel's parameters are dropped.
ReadWritePtr into_inner(CdTunnel tunnel);
// "CoreDeviceProxy { info: TunnelInfo { ... } }".
std::string debug(const CoreDeviceProxy& proxy);

}  // namespace pelorus::tunnel
