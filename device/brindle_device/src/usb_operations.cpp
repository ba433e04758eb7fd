/*
 * Keeps one connect operation, built at the first call and returned by reference, so a replacement
 * reaches later callers.
 */
#include "usb_operations.hpp"

#include "usb_open.hpp"

namespace brindle_device {

using namespace frame;

UsbOperations& usb_operations() {
  static UsbOperations operations{
      [](Opening& opening, const std::optional<std::string>& udid) {
        return connect_usb(opening, udid, pelorus::usbmuxd::UsbmuxdAddr());
      },
  };
  return operations;
}

}  // namespace brindle_device
