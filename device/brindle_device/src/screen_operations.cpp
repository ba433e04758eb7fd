#include "screen_operations.hpp"

namespace brindle_device {

// Filled by the screen information and display stream family.
ScreenOperations& screen_operations() {
  static ScreenOperations operations{
      [](Operation&) { return unavailable_operation<ScreenSize>("screen size"); },
      [](Operation&) { return unavailable_operation<std::uint8_t>("interface orientation"); },
      [](Operation&) { return unavailable_operation<pelorus::Bytes>("key frame"); },
      [](Operation&) { return unavailable_operation<pelorus::Bytes>("screenshot"); },
      [](Operation&, Stream) { return unavailable_operation<void>("display stream"); },
  };
  return operations;
}

}  // namespace brindle_device
