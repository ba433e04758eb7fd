// Delivery of one input request: the display stream made sure of, the stop check, the steps sent
// under the request's time budget over the kept HID connections, the pasteboard for a paste, and
// everything held let go of when the budget runs out.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/read_write.hpp"
#include "frame/call_frame.hpp"
#include "input/input_steps.hpp"

namespace brindle_device::input {

// What delivery asks of the rest of the library; a test may put its own in place.
struct InputDelivery {
  // Makes sure the display stream runs (nothing while a live watch holds it).
  std::function<asio::awaitable<void>(frame::Operation&)> stream_for_input;
  // The shown display's "uniqueId" text from the display information; none when it has none.
  std::function<asio::awaitable<std::optional<std::string>>(frame::Operation&)> shown_display_id;
  // Asks the device for its shown display, storing the screen size when the answer holds it.
  std::function<asio::awaitable<void>(frame::Operation&)> ask_shown;
  // A stream to one of the device's service ports.
  std::function<asio::awaitable<pelorus::ReadWritePtr>(frame::Operation&, std::uint16_t port)> connect_port;
  // The time budget of a request.
  std::function<std::chrono::nanoseconds(const Input&)> budget;
};

InputDelivery& input_delivery();

// One whole input; a failure is an OperationFailure with the reply's text.
asio::awaitable<void> perform(frame::Operation& op, const Input& input);
// Places a pinch's fingers on the screen (asking for its size when a turn needs it), then performs it.
asio::awaitable<void> perform_pinch(frame::Operation& op, const Pinch& pinch);

}  // namespace brindle_device::input
