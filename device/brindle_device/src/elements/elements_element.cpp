#include "elements/elements_element.hpp"

#include "frame/replies.hpp"
#include "plist/codec.hpp"

namespace brindle_device::elements {

using namespace frame;

namespace {

using pelorus::plist::Dictionary;
using pelorus::plist::Value;

constexpr const char* kWrapped = "Value";
constexpr const char* kElementValue = "ElementValue_v1";
constexpr const char* kIdentifier = "AccessibilityIdentifier_v1";
constexpr const char* kCaption = "CaptionTextValue_v1";

// The "Value" member of a wrapping dictionary, else the value itself.
const Value& unwrapped(const Value& value) {
  const Dictionary* dictionary = value.as_dictionary();
  const Value* inner = dictionary ? dictionary->get(kWrapped) : nullptr;
  return inner ? *inner : value;
}

const Value& unwrapped_twice(const Value& value) { return unwrapped(unwrapped(value)); }

const std::string* text_member(const Dictionary& dictionary, const char* key) {
  const Value* member = dictionary.get(key);
  return member ? unwrapped(*member).as_string() : nullptr;
}

// Equal values give equal texts and only they: the binary property list of the value.
// A value the binary form can't hold falls back to the structural rendering, marked apart.
std::string identity_of(const Value& value) {
  try {
    const pelorus::Bytes bytes = pelorus::plist::to_binary(value);
    return std::string(bytes.begin(), bytes.end());
  } catch (const pelorus::plist::Error&) {
    return "debug:" + pelorus::plist::debug(value);
  }
}

}  // namespace

Element::Read Element::of(const Value& value) {
  Read read;
  const Dictionary* r = unwrapped_twice(value).as_dictionary();
  if (!r) return read;
  if (const Value* member = r->get(kElementValue)) {
    const Value& element = unwrapped_twice(*member);
    read.identity = identity_of(element);
    const Dictionary* fields = element.as_dictionary();
    const std::string* identifier = fields ? text_member(*fields, kIdentifier) : nullptr;
    if (identifier && !identifier->empty()) read.element.identifier = *identifier;
  }
  if (const std::string* caption = text_member(*r, kCaption)) read.element.caption = *caption;
  return read;
}

std::string Element::json() const {
  std::string out = "{\"caption\":" + quoted(caption);
  if (identifier) out += ",\"identifier\":" + quoted(*identifier);
  return out + "}";
}

}  // namespace brindle_device::elements
