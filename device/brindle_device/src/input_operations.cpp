/*
 * Gives the whole process one modifiable table of input functions, built on the first call.
 */
#include "input_operations.hpp"

#include "input_delivery.hpp"

namespace brindle_device {

using namespace frame;

InputOperations& input_operations() {
  static InputOperations operations{type_input, perform, perform_pinch};
  return operations;
}

}  // namespace brindle_device
