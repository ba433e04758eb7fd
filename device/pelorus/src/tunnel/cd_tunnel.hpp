// The CDTunnel handshake over a stream, and the tunnel it gives.
#pragma once

#include <asio/awaitable.hpp>

#include <string_view>

#include "connection/pelorus.hpp"
#include "core/read_write.hpp"
#include "tunnel/tunnel_info.hpp"

namespace pelorus::tunnel {

// A tunnel stream after its CDTunnel handshake: the parameters and the stream that from now on
// carries nothing but the tunnel's IP packets.
struct CdTunnel {
  TunnelInfo info;
  ReadWritePtr stream;
};

// The CDTunnel handshake on a plain stream (the USB road); takes the stream over and closes it on
// failure.
asio::awaitable<CdTunnel> cdtunnel_handshake(ReadWritePtr stream);

// The USB road: the CoreDeviceProxy service connection carrying a CDTunnel.
struct CoreDeviceProxy {
  static constexpr std::string_view kLockdownName = "com.apple.internal.devicecompute.CoreDeviceProxy";

  CdTunnel tunnel;

  // Takes the connection's socket and runs the handshake on it.
  static asio::awaitable<CoreDeviceProxy> from_stream(Pelorus connection);
};

}  // namespace pelorus::tunnel
