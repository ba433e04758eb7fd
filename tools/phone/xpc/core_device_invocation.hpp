// The phone's reading of a CoreDevice feature invocation: the envelope's eight keys in their
// order, each of its type and value, or a refusal naming the field.
#pragma once

#include <optional>
#include <string>

#include "tools/phone/xpc/strict_fields.hpp"

namespace tools::phone::xpc {

inline constexpr const char* kCoreDeviceVersionText = "629.3";

struct Invocation {
  std::string feature;
  pelorus::xpc::XPCDictionary input;
  std::optional<std::string> action;
};

void expect_core_device_version(const pelorus::xpc::XPCDictionary& version, const std::string& at);

// The invocation the request carries; a request without a feature is refused too, since every
// service here answers features.
Invocation checked_invocation(const pelorus::xpc::XPCDictionary& request);

}  // namespace tools::phone::xpc
