/*
 * Checks a CoreDevice request field by field and turns it into an Invocation, throwing Refused
 * with the field's path at a mismatch. The set of keys is settled first, then the values, and the
 * result is built only when the envelope has passed.
 */
#include "tools/phone/xpc/core_device_invocation.hpp"

namespace tools::phone::xpc {

using pelorus::xpc::XPCArray;
using pelorus::xpc::XPCDictionary;

// `at` is the path of the dictionary being checked and prefixes the name of each field in a
// refusal.
void expect_core_device_version(const XPCDictionary& version, const std::string& at) {
  expect_keys(version, {"originalComponentsCount", "components", "stringValue"}, at);
  expect_value(signed_member(version, "originalComponentsCount", at), std::int64_t{2},
               field_path(at, "originalComponentsCount"), "2");
  const XPCArray& components = array_member(version, "components", at);
  const std::string components_at = field_path(at, "components");
  // Checked before the loop, which indexes exactly two components.
  if (components.size() != 2) throw Refused(components_at, "not two components");
  const std::uint64_t wanted[] = {629, 3};
  for (std::size_t i = 0; i < 2; ++i) {
    // Null when the component has another type, so a signed 629 is refused as well as a wrong
    // number. The path of the second component ends in "components[1]".
    const std::uint64_t* n = components[i].get<std::uint64_t>();
    const std::string item = components_at + "[" + std::to_string(i) + "]";
    if (!n) throw Refused(item, "not an unsigned 64-bit integer");
    expect_value(*n, wanted[i], item, std::to_string(wanted[i]));
  }
  expect_value(text_member(version, "stringValue", at), std::string(kCoreDeviceVersionText),
               field_path(at, "stringValue"), kCoreDeviceVersionText);
}

// Whether an action identifier is present decides two things together: the keys allowed and the
// protocol version wanted. A request with an action must carry version 2, one without it version
// 0; a mix of the two is refused.
Invocation checked_invocation(const XPCDictionary& request) {
  const bool has_action = request.find("CoreDevice.actionIdentifier") != nullptr;
  if (has_action)
    expect_keys(request,
                {"CoreDevice.CoreDeviceDDIProtocolVersion", "CoreDevice.action", "CoreDevice.coreDeviceVersion",
                 "CoreDevice.deviceIdentifier", "CoreDevice.featureIdentifier", "CoreDevice.input",
                 "CoreDevice.invocationIdentifier", "CoreDevice.actionIdentifier"},
                "");
  else
    expect_keys(request,
                {"CoreDevice.CoreDeviceDDIProtocolVersion", "CoreDevice.action", "CoreDevice.coreDeviceVersion",
                 "CoreDevice.deviceIdentifier", "CoreDevice.featureIdentifier", "CoreDevice.input",
                 "CoreDevice.invocationIdentifier"},
                "");
  expect_value(signed_member(request, "CoreDevice.CoreDeviceDDIProtocolVersion", ""), std::int64_t{has_action ? 2 : 0},
               "CoreDevice.CoreDeviceDDIProtocolVersion", has_action ? "2 (an action is named)" : "0 (no action)");
  if (!dictionary_member(request, "CoreDevice.action", "").empty())
    throw Refused("CoreDevice.action", "not an empty dictionary");
  expect_core_device_version(dictionary_member(request, "CoreDevice.coreDeviceVersion", ""),
                             "CoreDevice.coreDeviceVersion");
  const std::string& device = text_member(request, "CoreDevice.deviceIdentifier", "");
  expect_uuid_text(device, "CoreDevice.deviceIdentifier");
  const std::string& invocation = text_member(request, "CoreDevice.invocationIdentifier", "");
  expect_uuid_text(invocation, "CoreDevice.invocationIdentifier");
  // Both are well-formed by now; this catches a client that sends the device's identifier in place
  // of one for the invocation.
  if (invocation == device) throw Refused("CoreDevice.invocationIdentifier", "the same as the device identifier");
  // The Invocation holds its own strings and input, so it does not depend on the request staying
  // alive.
  Invocation out{text_member(request, "CoreDevice.featureIdentifier", ""),
                 dictionary_member(request, "CoreDevice.input", ""), std::nullopt};
  // Left empty without an action, so a caller can tell the two forms apart.
  if (has_action) out.action = text_member(request, "CoreDevice.actionIdentifier", "");
  return out;
}

}  // namespace tools::phone::xpc
