#include "usb_operations.hpp"

#include "call_frame.hpp"

namespace brindle_device {

// Filled by the USB opening family.
UsbOperations& usb_operations() {
  static UsbOperations operations{
      [](Opening&, const std::optional<std::string>&) { return unavailable_operation<Link>("USB"); },
  };
  return operations;
}

}  // namespace brindle_device
