// The USB seam under its former path and names, for the USB road test of tools/phone until it
// includes "usb/usb_operations.hpp" and names brindle_device::usb.
#pragma once

#include "usb/usb_operations.hpp"

namespace brindle_device {

using usb::usb_operations;
using usb::UsbOperations;

}  // namespace brindle_device
