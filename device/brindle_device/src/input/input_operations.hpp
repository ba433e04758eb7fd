// The input exports' typing plan and delivery, which a test may put in place of the library's to
// drive the input frame through them.
#pragma once

#include <asio/awaitable.hpp>

#include <functional>
#include <string_view>

#include "frame/call_frame.hpp"
#include "input/input_steps.hpp"

namespace brindle_device::input {

struct InputOperations {
  // The typing plan, made on the caller's thread once the text passed its checks: invalid with the
  // keyboard mapping's text for a character it can't produce.
  std::function<Input(std::string_view text)> type;
  // Sends the input to the device.
  std::function<asio::awaitable<void>(frame::Operation&, const Input&)> deliver;
  // Places the two fingers of a pinch (asking for the shown display when it must) and sends it.
  std::function<asio::awaitable<void>(frame::Operation&, const Pinch&)> pinch;
};

InputOperations& input_operations();

}  // namespace brindle_device::input
