#include "input_operations.hpp"

#include "input_delivery.hpp"
#include "input_steps.hpp"

namespace brindle_device {

InputOperations& input_operations() {
  static InputOperations operations{
      tap_input, swipe_input, type_input, button_input, perform, perform_pinch,
  };
  return operations;
}

}  // namespace brindle_device
