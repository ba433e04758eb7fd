#include "elements_operations.hpp"

namespace brindle_device {

// Filled by the accessibility elements family.
ElementsOperations& elements_operations() {
  static ElementsOperations operations{
      [](Operation&, std::uint32_t) { return unavailable_operation<Elements>("accessibility elements"); },
  };
  return operations;
}

}  // namespace brindle_device
