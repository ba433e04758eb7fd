/*
 * Builds the nested dictionaries of one accessibility element from plain strings, with
 * passthrough() as the single wrapping step used at each level.
 */
#include "tools/phone/dvt/inspector_values.hpp"

namespace tools::phone::dvt {

namespace plist = pelorus::plist;

plist::Value passthrough(plist::Value value) {
  return plist::Dictionary{{"ObjectType", "passthrough"}, {"Value", std::move(value)}};
}

plist::Value element(const std::string& caption, std::optional<std::string> identifier,
                     std::optional<std::string> identity) {
  // Without an identity the caption stands in, so two elements with the same caption need explicit
  // identities to differ.
  plist::Dictionary described{{"Identity", identity.value_or(caption)}};
  if (identifier) described.insert("AccessibilityIdentifier_v1", passthrough(*identifier));
  plist::Dictionary fields{{"CaptionTextValue_v1", passthrough(caption)},
                           {"ElementValue_v1", passthrough(passthrough(plist::Value(std::move(described))))}};
  return passthrough(passthrough(plist::Value(std::move(fields))));
}

}  // namespace tools::phone::dvt
