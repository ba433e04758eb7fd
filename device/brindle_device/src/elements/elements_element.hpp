// One accessibility element as a focus event names it, and its JSON text.
#pragma once

#include <optional>
#include <string>

#include "plist/value.hpp"

namespace brindle_device::elements {

struct Element {
  std::string caption;
  // Never empty when present.
  std::optional<std::string> identifier;

  struct Read;
  // The element an event's value names, with the identity that tells two elements apart (none
  // when the value carries no element value).
  static Read of(const pelorus::plist::Value& value);
  // {"caption":...} or {"caption":...,"identifier":...}.
  std::string json() const;
};

struct Element::Read {
  std::optional<std::string> identity;
  Element element;
};

}  // namespace brindle_device::elements
