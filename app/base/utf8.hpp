// UTF-8 on the app side: well-formedness, repair, decoding, and the UTF-16 form texts take on the desktop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace valtric::base {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool isValidUTF8(std::string_view bytes);

// The bytes with every maximal ill-formed part replaced by one U+FFFD.
std::string repairUTF8(std::string_view bytes);

// The code point at `offset` (U+FFFD for an ill-formed part); moves `offset` past it.
char32_t nextCodePoint(std::string_view text, std::size_t& offset);

void appendUTF8(std::string& out, char32_t c);

// UTF-16 form of UTF-8 text; ill-formed parts become U+FFFD as in `repairUTF8`.
std::u16string utf16(std::string_view utf8);
// UTF-8 form of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string utf8(std::u16string_view text);

}  // namespace valtric::base
