// The small state operations of an open device: the alive check and the information reply.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "frame/call_frame.hpp"

namespace brindle_device::frame {

// Opens a connection to the lowest service port through the tunnel, within the alive limit, and
// drops it: OperationFailure "no service to ask", "timed out" or "tunnel: " and the error's debug form.
asio::awaitable<void> alive_check(Operation& op);

// The InfoReply of the connection as it stands.
std::string info_reply(const Link& link);

}  // namespace brindle_device::frame
