// The phone's reading of a CoreDevice feature invocation: the envelope's eight keys in their
// order, each of its type and value, or a refusal naming the field.
#pragma once

#include <optional>
#include <string>

#include "tools/phone/xpc/strict_fields.hpp"

namespace pelorus::xpc::testing {

inline constexpr const char* kCoreDeviceVersionText = "629.3";

struct Invocation {
  std::string feature;
  XPCDictionary input;
  std::optional<std::string> action;
};

void expect_core_device_version(const XPCDictionary& version, const std::string& at);

// The invocation the request carries; a request without a feature is refused too, since every
// service here answers features.
Invocation checked_invocation(const XPCDictionary& request);

}  // namespace pelorus::xpc::testing
