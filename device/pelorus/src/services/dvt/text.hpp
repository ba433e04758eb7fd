// Debug renderings of text and bytes, and UTF-8 checking.
#pragma once

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::services::dvt::text {

// The text in double quotes with control characters, quotes and backslashes escaped.
std::string debug_quoted(std::string_view s);
// The bytes as a bracketed, comma-separated list of decimal numbers.
std::string debug_bytes(ByteView bytes);
bool valid_utf8(std::string_view s);

}  // namespace pelorus::services::dvt::text
