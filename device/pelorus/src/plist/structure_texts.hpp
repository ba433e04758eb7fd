// How the readers of structures out of property lists word what they expected.
#pragma once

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

}  // namespace pelorus::plist
