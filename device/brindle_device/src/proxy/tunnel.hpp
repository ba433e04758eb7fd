// The HTTP/1.1 CONNECT exchange with a proxy, awaited on the calling coroutine's executor: every
// step waits on its socket within one deadline, and a caller that stops waiting ends it at once.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <variant>

#include "proxy/proxy.hpp"

namespace brindle_device::proxy {

// A socket tunnelled through the proxy to the phone, or the failure text.
using Tunnelled = std::variant<std::string, asio::ip::tcp::socket>;

// A socket of the calling executor tunnelled through `proxy` to host and port, all within `limit`.
asio::awaitable<Tunnelled> tunnel(Proxy proxy, std::string host, std::uint16_t port, Seconds limit);

// A socket of the calling executor connected to `peer` within `limit`, or the system error.
asio::awaitable<std::variant<std::error_code, asio::ip::tcp::socket>> connect_within(asio::ip::tcp::endpoint peer,
                                                                                     Seconds limit);

}  // namespace brindle_device::proxy
