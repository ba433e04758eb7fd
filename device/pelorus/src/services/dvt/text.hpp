// Debug rendering of bytes, and UTF-8 checking.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::services::dvt::text {

// The bytes as a bracketed, comma-separated list of decimal numbers.
std::string debug_bytes(ByteView bytes);
bool valid_utf8(std::string_view s);

}  // namespace pelorus::services::dvt::text
