// How the library opens a TCP connection to a phone: straight to it, or through the named proxy.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/streams.hpp"
#include "proxy/proxy.hpp"

namespace brindle_device::proxy {

// A connection to `host` (an IP literal or a name) and `port` on the calling coroutine's executor.
// Without a named proxy each resolved address is tried in turn; failure with the system's text of
// the last attempt, or "could not resolve to any address". With one, through it within 20 s.
asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial(std::string host, std::uint16_t port);

// Through `proxy` within `limit`, on the calling coroutine's executor; a caller that stops waiting
// ends the exchange and closes its socket. Takes its arguments by value: the coroutine may start
// after the caller's temporaries are gone.
asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial_through(Proxy proxy, std::string host, std::uint16_t port,
                                                                  Seconds limit);

}  // namespace brindle_device::proxy
