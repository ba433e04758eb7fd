/*
 * The process's one changeable table of input functions, first filled with the library's own.
 */
#include "input/input_operations.hpp"

#include "input/input_delivery.hpp"

namespace brindle_device::input {

using namespace frame;

InputOperations& input_operations() {
  static InputOperations operations{type_input, perform, perform_pinch};
  return operations;
}

}  // namespace brindle_device::input
