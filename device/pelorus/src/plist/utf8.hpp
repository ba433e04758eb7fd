// UTF-8 checks shared by the property-list reader and writers.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelorus::plist::detail {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view text);

// Decodes the code point starting at text[i] of well-formed UTF-8 and advances i.
char32_t next_code_point(std::string_view text, std::size_t& i);

}  // namespace pelorus::plist::detail
