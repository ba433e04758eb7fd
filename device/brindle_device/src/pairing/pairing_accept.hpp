// One pairing accept on a listener: intake passes while idle, one arrival served at a time, and
// the notes of what was never heard.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <optional>
#include <string>

#include "pairing/pairing_exchange.hpp"

namespace brindle_device::pairing {

asio::awaitable<AcceptEnd> accept_pairing(asio::ip::tcp::acceptor& acceptor,
                                          const std::optional<asio::ip::address>& only, const AcceptContext& context);

// The first note of an accept: where the listener takes connections.
std::string takes(const asio::ip::tcp::acceptor& acceptor);

}  // namespace brindle_device::pairing
