// The USB opening under its former path and names, for the USB road test of tools/phone until it
// includes "usb/usb_open.hpp" and names brindle_device::frame::Opening and brindle_device::usb.
#pragma once

#include "usb/usb_open.hpp"

namespace brindle_device {

using frame::Opening;
using usb::connect_usb;

}  // namespace brindle_device
