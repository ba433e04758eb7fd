// Opening a phone attached by USB: usbmuxd's list, the choice of the phone, CoreDeviceProxy's tunnel
// over usbmuxd, the network stack on it and the RSD directory behind it.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "frame/opening.hpp"
#include "usbmuxd/usbmuxd_addr.hpp"
#include "usbmuxd/usbmuxd_device.hpp"

namespace brindle_device::usb {

// The phone with `udid` among the USB-attached ones, or the only one; else the failure text.
std::variant<pelorus::usbmuxd::UsbmuxdDevice, std::string> choose_usb(
    const std::vector<pelorus::usbmuxd::UsbmuxdDevice>& listed, const std::optional<std::string>& udid);

// The whole road, asking the usbmuxd at `address`.
asio::awaitable<frame::Link> connect_usb(frame::Opening& opening, const std::optional<std::string>& udid,
                                         pelorus::usbmuxd::UsbmuxdAddr address);

}  // namespace brindle_device::usb
