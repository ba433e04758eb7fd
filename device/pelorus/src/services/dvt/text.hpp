// Debug rendering of bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::services::dvt::text {

// The bytes as a bracketed, comma-separated list of decimal numbers.
std::string debug_bytes(ByteView bytes);

}  // namespace pelorus::services::dvt::text
