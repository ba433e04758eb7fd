// How the readers of structures out of property lists word what they expected.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "plist/value.hpp"

namespace pelorus::plist {

// "string", "integer", "map", "sequence", ... as a structure reader names what it found.
std::string_view found_kind(const Value& value);
// "invalid type: string, expected struct ProcessToken".
std::string invalid_type(const Value& found, std::string_view expected);
// "missing field `processIdentifier`".
std::string missing_field(std::string_view key);
// "invalid type: byte array, expected field identifier": a key that can't be read as text.
std::string unreadable_key(std::string_view expected);
// "invalid value: integer `70000`, expected u16".
std::string invalid_integer(const Integer& found, std::string_view expected);
// "invalid length 2, expected enum XPCObject".
std::string invalid_length(std::size_t length, std::string_view expected);
// "unknown variant `Foo`, expected one of `Bar`, `Baz`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> variants);

}  // namespace pelorus::plist
