#include "usbmuxd/list_devices_response.hpp"

#include <limits>

#include "plist/structure_texts.hpp"

namespace pelorus::usbmuxd {
namespace {

using plist::refuse_type;
using plist::required_field;

const plist::Dictionary& structure(const plist::Value& value, const char* name) {
  const auto* d = value.as_dictionary();
  if (!d) refuse_type(value, std::string("struct ") + name);
  return *d;
}

std::string text_field(const plist::Dictionary& d, const char* key) { return plist::text_of(required_field(d, key)); }

}  // namespace

DevicePropertiesResponse DevicePropertiesResponse::from_value(const plist::Value& value) {
  const plist::Dictionary& d = structure(value, "DevicePropertiesResponse");
  DevicePropertiesResponse out;
  out.connection_type = text_field(d, "ConnectionType");
  if (const plist::Value* address = d.get("NetworkAddress")) {
    if (!address->as_data()) refuse_type(*address, "a byte array");
    out.network_address = *address->as_data();
  }
  out.serial_number = text_field(d, "SerialNumber");
  return out;
}

DeviceListResponse DeviceListResponse::from_value(const plist::Value& value) {
  const plist::Dictionary& d = structure(value, "DeviceListResponse");
  const plist::Value& id = required_field(d, "DeviceID");
  auto number = id.as_unsigned();
  if (!number || *number > std::numeric_limits<std::uint32_t>::max()) refuse_type(id, "u32");
  return {static_cast<std::uint32_t>(*number), DevicePropertiesResponse::from_value(required_field(d, "Properties"))};
}

const plist::Array& ListDevicesResponse::entries_of(const plist::Value& value) {
  const plist::Dictionary& d = structure(value, "ListDevicesResponse");
  const plist::Value& list = required_field(d, "DeviceList");
  if (!list.as_array()) refuse_type(list, "a sequence");
  return *list.as_array();
}

ListDevicesResponse ListDevicesResponse::from_value(const plist::Value& value) {
  ListDevicesResponse out;
  for (const plist::Value& entry : entries_of(value)) out.device_list.push_back(DeviceListResponse::from_value(entry));
  return out;
}

}  // namespace pelorus::usbmuxd
