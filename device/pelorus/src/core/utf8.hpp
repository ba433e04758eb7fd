// Well-formed UTF-8: checking, decoding and the lossy text of any bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus {

// Well-formed means no overlong forms, no surrogates and no code points past U+10FFFF.

// Decodes the sequence at text[i] and moves i past it; none, with i unchanged, when the bytes
// there do not start a well-formed sequence.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i);

// The offset of the first byte that does not start a well-formed sequence.
std::optional<std::size_t> first_invalid_utf8(ByteView bytes);
bool valid_utf8(std::string_view text);
bool valid_utf8(ByteView bytes);

// Appends the UTF-8 form of a code point (a scalar value: no surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// The text with each maximal ill-formed part replaced by one U+FFFD.
std::string lossy_utf8(ByteView bytes);

}  // namespace pelorus
