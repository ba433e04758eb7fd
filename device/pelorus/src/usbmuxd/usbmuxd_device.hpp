// The devices usbmuxd lists, and how each is attached.
#pragma once

#include <asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <variant>

#include "plist/value.hpp"
#include "usbmuxd/list_devices_response.hpp"

namespace pelorus::usbmuxd {

struct Usb {
  friend bool operator==(const Usb&, const Usb&) = default;
};
struct Network {
  asio::ip::address address;
  friend bool operator==(const Network&, const Network&) = default;
};
struct Unknown {
  std::string text;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
using Connection = std::variant<Usb, Network, Unknown>;

// "Usb", "Network(192.168.1.5)", "Unknown(\"Network 1E\")".
std::string debug(const Connection& connection);

struct UsbmuxdDevice {
  Connection connection_type;
  std::string udid;
  std::uint32_t device_id = 0;

  // One entry of a ListDevices reply; UnexpectedResponse when a network entry has no usable
  // address, Plist when a required key is missing or of the wrong type.
  static UsbmuxdDevice from_entry(const plist::Dictionary& entry);
  // The same for an entry already read as a structure (UnexpectedResponse only).
  static UsbmuxdDevice from_response(const DeviceListResponse& entry);
};

}  // namespace pelorus::usbmuxd
