// The values of the phone's accessibility inspector as they travel in DTX: every value wrapped
// as a "passthrough" object, and the element a focus event names.
#pragma once

#include <optional>
#include <string>

#include "plist/value.hpp"

namespace pelorus::dvt_testing {

// A value as the inspector wraps it: {"ObjectType": "passthrough", "Value": value}.
inline plist::Value passthrough(plist::Value value) {
  return plist::Dictionary{{"ObjectType", "passthrough"}, {"Value", std::move(value)}};
}

// The value a focus event carries for one element. `identity` stands for the element's own
// description (two elements differ in it).
inline plist::Value element(const std::string& caption, std::optional<std::string> identifier = std::nullopt,
                            std::optional<std::string> identity = std::nullopt) {
  plist::Dictionary described{{"Identity", identity.value_or(caption)}};
  if (identifier) described.insert("AccessibilityIdentifier_v1", passthrough(*identifier));
  plist::Dictionary fields{{"CaptionTextValue_v1", passthrough(caption)},
                           {"ElementValue_v1", passthrough(passthrough(plist::Value(std::move(described))))}};
  return passthrough(passthrough(plist::Value(std::move(fields))));
}

}  // namespace pelorus::dvt_testing
