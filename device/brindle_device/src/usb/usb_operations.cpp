/*
 * Holds the one shared connect operation; by default it opens through a default-constructed
 * usbmuxd address.
 */
#include "usb/usb_operations.hpp"

#include "usb/usb_open.hpp"

namespace brindle_device::usb {

using namespace frame;

UsbOperations& usb_operations() {
  static UsbOperations operations{
      [](Opening& opening, const std::optional<std::string>& udid) {
        return connect_usb(opening, udid, pelorus::usbmuxd::UsbmuxdAddr());
      },
  };
  return operations;
}

}  // namespace brindle_device::usb
