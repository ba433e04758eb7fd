/*
 * Hands out by reference one set of screen operations, built at the first call. Stopping uses only
 * the stream it is given and ignores the Operation.
 */
#include "screen_operations.hpp"

#include "display_stream.hpp"
#include "screen_info.hpp"

namespace brindle_device {

ScreenOperations& screen_operations() {
  static ScreenOperations operations{
      [](Operation& op) { return screen_size_now(op); },
      [](Operation& op) { return interface_way(op); },
      [](Operation& op) { return keyframe(op); },
      [](Operation& op) { return screenshot(op); },
      [](Operation&, Stream stream) -> asio::awaitable<void> { co_await stop(stream); },
  };
  return operations;
}

}  // namespace brindle_device
