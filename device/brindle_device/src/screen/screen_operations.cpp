/*
 * Hands out one shared, replaceable set of operations, at first the library's own.
 */
#include "screen/screen_operations.hpp"

namespace brindle_device::screen {

using namespace frame;

ScreenOperations& screen_operations() {
  static ScreenOperations operations{screen_size_now, interface_way};
  return operations;
}

}  // namespace brindle_device::screen
