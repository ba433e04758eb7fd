// The ListDevices reply as structures: the list, its entries and their properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::usbmuxd {

// Each reader takes a property-list value; a value of another shape is Plist ("invalid type: ...,
// expected struct DeviceListResponse"), a missing key Plist ("missing field `DeviceID`"). Keys other
// than the structure's are ignored.
struct DevicePropertiesResponse {
  std::string connection_type;
  std::optional<Bytes> network_address;
  std::string serial_number;

  static DevicePropertiesResponse from_value(const plist::Value& value);
};

struct DeviceListResponse {
  std::uint32_t device_id = 0;
  DevicePropertiesResponse properties;

  static DeviceListResponse from_value(const plist::Value& value);
};

struct ListDevicesResponse {
  std::vector<DeviceListResponse> device_list;

  static ListDevicesResponse from_value(const plist::Value& value);
  // The reply's "DeviceList" as it stands, each entry still to be read; failing as from_value does
  // when the reply or its list has another shape.
  static const plist::Array& entries_of(const plist::Value& value);
};

}  // namespace pelorus::usbmuxd
