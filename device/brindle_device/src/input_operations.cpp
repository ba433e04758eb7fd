#include "input_operations.hpp"

#include "input_steps.hpp"

namespace brindle_device {

// The plans are the input model's; delivery is not there yet, so nothing is sent.
InputOperations& input_operations() {
  static InputOperations operations{
      tap_input,
      swipe_input,
      type_input,
      button_input,
      [](Operation&, const Input&) { return unavailable_operation<void>("input"); },
      [](Operation&, const Pinch&) { return unavailable_operation<void>("input"); },
  };
  return operations;
}

}  // namespace brindle_device
