// How the library opens a TCP connection to a phone.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "core/streams.hpp"

namespace brindle_device::proxy {

// A connection to `host` (an IP literal or a name) and `port` on the calling coroutine's executor:
// each resolved address tried in turn. Failure with the system's text of the last attempt, or
// "could not resolve to any address".
asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial(std::string host, std::uint16_t port);

}  // namespace brindle_device::proxy
