// The values of the phone's accessibility inspector as they travel in DTX: every value wrapped
// as a "passthrough" object, and the element a focus event names.
#pragma once

#include <optional>
#include <string>

#include "plist/value.hpp"

namespace tools::phone::dvt {

// A value as the inspector wraps it: {"ObjectType": "passthrough", "Value": value}.
pelorus::plist::Value passthrough(pelorus::plist::Value value);

// The value a focus event carries for one element. `identity` stands for the element's own
// description (two elements differ in it).
pelorus::plist::Value element(const std::string& caption, std::optional<std::string> identifier = std::nullopt,
                              std::optional<std::string> identity = std::nullopt);

}  // namespace tools::phone::dvt
