// How br_device_open_usb connects: through the system's usbmuxd; a test may put its own in place.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "frame/opening.hpp"

namespace brindle_device::usb {

struct UsbOperations {
  // The phone with this UDID, or the one phone attached when none is given.
  std::function<asio::awaitable<frame::Link>(frame::Opening&, const std::optional<std::string>& udid)> connect;
};

UsbOperations& usb_operations();

}  // namespace brindle_device::usb
