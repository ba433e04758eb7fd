#include "usbmuxd/usbmuxd_device.hpp"

#include <array>
#include <cstdio>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus::usbmuxd {
namespace {

std::string hex2(std::uint8_t b) {
  char out[3];
  std::snprintf(out, sizeof out, "%02X", b);
  return out;
}

Connection network_connection(const Bytes& a) {
  if (a.size() < 8) {
    log().warn("Device address bytes len < 8");
    throw PelorusError::unexpected_response("network address too short, expected at least 8 bytes");
  }
  std::uint8_t b0 = a[0], b1 = a[1];
  if (b0 == 2 || (b0 == 16 && b1 == 2)) {
    if (a.size() < 16) {
      log().warn("IPv4 address is less than 16 bytes");
      throw PelorusError::unexpected_response("IPv4 network address too short, expected 16 bytes");
    }
    return Network{asio::ip::address_v4(asio::ip::address_v4::bytes_type{a[4], a[5], a[6], a[7]})};
  }
  if (b0 == 30 || (b0 == 28 && b1 == 30)) {
    if (a.size() < 28) {
      log().warn("IPv6 address is less than 28 bytes");
      throw PelorusError::unexpected_response("IPv6 network address too short, expected 28 bytes");
    }
    asio::ip::address_v6::bytes_type bytes;
    std::copy(a.begin() + 8, a.begin() + 24, bytes.begin());
    return Network{asio::ip::address_v6(bytes)};
  }
  if (b0 == 16) {
    log().warn("Expected IPv4 family (02) but got {} for length 0x10", hex2(b1));
    return Unknown{"Network " + hex2(b1)};
  }
  if (b0 == 28) {
    log().warn("Expected IPv6 family (1E) but got {} for length 0x1C", hex2(b1));
    return Unknown{"Network " + hex2(b1)};
  }
  log().warn("Unknown IP address protocol: {}", hex2(b0));
  return Unknown{"Network " + hex2(b0)};
}

}  // namespace

std::string debug(const Connection& connection) {
  if (std::holds_alternative<Usb>(connection)) return "Usb";
  if (const auto* n = std::get_if<Network>(&connection)) return "Network(" + n->address.to_string() + ")";
  return "Unknown(" + debug_quote(std::get<Unknown>(connection).text) + ")";
}

UsbmuxdDevice UsbmuxdDevice::from_entry(const plist::Dictionary& entry) {
  return from_response(DeviceListResponse::from_value(plist::Value(entry)));
}

UsbmuxdDevice UsbmuxdDevice::from_response(const DeviceListResponse& entry) {
  const std::string& type = entry.properties.connection_type;
  const std::optional<Bytes>& address = entry.properties.network_address;
  UsbmuxdDevice device;
  device.udid = entry.properties.serial_number;
  device.device_id = entry.device_id;
  if (type == "USB") {
    device.connection_type = Usb{};
  } else if (type == "Network") {
    if (!address) {
      log().warn("Device is network attached, but has no network info");
      throw PelorusError::unexpected_response("network device missing NetworkAddress field");
    }
    device.connection_type = network_connection(*address);
  } else {
    device.connection_type = Unknown{type};
  }
  log().debug("Connection type: {}", debug(device.connection_type));
  return device;
}

}  // namespace pelorus::usbmuxd
