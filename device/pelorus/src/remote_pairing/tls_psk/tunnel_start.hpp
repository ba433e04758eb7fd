// The start of the network road's tunnel: the TLS-PSK handshake, then the CDTunnel exchange.
#pragma once

#include "remote_pairing/tls_psk/handshake.hpp"
#include "tunnel/cd_tunnel.hpp"

namespace pelorus::remote_pairing::tls_psk {

// The network road's tunnel start: the TLS-PSK handshake over a fresh TCP stream to the phone's
// tunnel listener (taken over; closed on failure), then the CDTunnel exchange inside it. The
// result's stream is the TlsPskStream.
asio::awaitable<pelorus::tunnel::CdTunnel> connect_tls_psk_tunnel_native(
    ReadWritePtr stream, ByteView key, crypto::RandomSource& random = crypto::system_random());

}  // namespace pelorus::remote_pairing::tls_psk
