// Opening a device over the network: pair-verify with the stored pairing, the tunnel listener, the
// TLS-PSK tunnel with the user-space network stack on it, and the RSD handshake.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "brindle_device.h"
#include "core/bytes.hpp"
#include "core/pelorus_error.hpp"
#include "frame/opening.hpp"

namespace brindle_device::network {

// The caller's signing callback of br_device_open_signed.
struct Signer {
  BRSigner sign = nullptr;
  void* ctx = nullptr;
};

// The connection to `host` and its RemotePairing `port` with the pairing record's bytes; signed by
// `signer` when it has a function, else by the record's own key.
frame::Connect network_connection(std::string host, std::uint16_t port, pelorus::Bytes pairing, Signer signer);

// The text a failed pair-verify gives.
std::string verify_words(const pelorus::PelorusError& error, std::string_view host, std::uint16_t port);

// Turns on TCP keepalive (8 s idle) on the tunnel's connection when the host is a Tailscale
// address (100.64.0.0/10); does nothing for any other host.
std::error_code keep_travel_tunnel(std::string_view host, asio::ip::tcp::socket& socket);

}  // namespace brindle_device::network
