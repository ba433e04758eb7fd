// Lifting what is still pressed: on one device, and on every open device as their display streams
// end with the process.
#pragma once

#include <asio/awaitable.hpp>

#include "frame/call_frame.hpp"

namespace brindle_device::input {

// Lifts the held contacts and button through the kept input connections (failures and the time
// limits ignored) and forgets both connections.
asio::awaitable<void> let_go(frame::Operation& op);

// Ends every open device's display stream within the limit, lifting what it still holds first, and
// raises every later stop check.
void stop_streams();

}  // namespace brindle_device::input
