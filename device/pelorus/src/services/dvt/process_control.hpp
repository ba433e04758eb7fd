// Readers for the process-control channel's replies: loosely typed numbers and archived NSErrors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plist/value.hpp"

namespace pelorus::services::dvt {

// A non-negative integer, or a text of an optional "+" and decimal digits within 64 bits.
std::optional<std::uint64_t> parse_u64_value(const plist::Value& value);
// The readable message of an archived NSError: the innermost underlying error's message when it has
// one, else "description: reason", or whichever of the two is there.
std::optional<std::string> extract_ns_error_message(const plist::Value& value);

}  // namespace pelorus::services::dvt
