// How the readers of structures out of property lists word what they expected.
#pragma once

#include <cstddef>
#include <cstdint>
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

// The readers' failures in those words, thrown as Plist errors.
[[noreturn]] void refuse_type(const Value& found, std::string_view expected);
// The field `key` of `fields`, or "missing field `key`".
const Value& required_field(const Dictionary& fields, std::string_view key);
// The text `value` holds, or "invalid type: ..., expected a string".
std::string text_of(const Value& value);
// The integer `value` holds, as `expected` ("i64", "u64") names it: an invalid type when it holds no
// integer, an invalid value when the integer does not fit.
std::int64_t signed_of(const Value& value, std::string_view expected);
std::uint64_t unsigned_of(const Value& value, std::string_view expected);

}  // namespace pelorus::plist
