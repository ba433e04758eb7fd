// The screen exports' size and orientation operations, which a test may put in place of the
// library's to drive the call frame through them.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>

#include "frame/call_frame.hpp"
#include "screen/screen_info.hpp"

namespace brindle_device::screen {

struct ScreenOperations {
  std::function<asio::awaitable<ScreenSize>(frame::Operation&)> size;
  // The interface orientation, 0 to 4.
  std::function<asio::awaitable<std::uint8_t>(frame::Operation&)> way;
};

ScreenOperations& screen_operations();

}  // namespace brindle_device::screen
