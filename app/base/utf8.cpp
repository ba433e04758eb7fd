/*
 * Decodes, checks and repairs UTF-8 and converts it to and from UTF-16. Decoding goes through one
 * function that reports ill-formed input as a negative value; validation stops there, while
 * nextCodePoint puts U+FFFD in its place, so the conversions built on it do not fail on bad input.
 */
#include "base/utf8.hpp"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace valtric::base {
namespace {

constexpr char32_t replacement = U'\uFFFD';

// Decodes one code point at `offset`: its value (negative when ill-formed) and its length. A
// slice of at most four bytes keeps ICU's 32-bit offsets in range.
UChar32 decodeAt(std::string_view text, std::size_t& offset) {
  // `offset` must be below the text's size, since the first byte is read unchecked.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  if (s[0] < 0x80) {
    ++offset;
    return s[0];
  }
  auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - offset, U8_MAX_LENGTH));
  int32_t used = 0;
  UChar32 c;
  U8_NEXT(s, used, length, c);
  // At least one byte is consumed even when ill-formed, so the callers' loops end.
  offset += static_cast<std::size_t>(used);
  return c;
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();)
    if (decodeAt(bytes, i) < 0) return false;
  return true;
}

std::string repairUTF8(std::string_view bytes) {
  if (isValidUTF8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) appendUTF8(out, nextCodePoint(bytes, i));
  return out;
}

char32_t nextCodePoint(std::string_view text, std::size_t& offset) {
  UChar32 c = decodeAt(text, offset);
  return c < 0 ? replacement : static_cast<char32_t>(c);
}

void appendUTF8(std::string& out, char32_t c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool failed = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
  // Surrogates and values above U+10FFFF cannot be encoded. The recursion ends at once because
  // U+FFFD can.
  if (failed) {
    appendUTF8(out, replacement);
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::u16string utf16(std::string_view utf8) {
  std::u16string out;
  // UTF-16 never needs more units than the UTF-8 had bytes.
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const char32_t c = nextCodePoint(utf8, i);
    // Beyond 16 bits a pair is needed: U+1F600 becomes D83D DE00.
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A lead counts only with a trail right after it, and both are consumed; a surrogate left
    // alone becomes U+FFFD.
    if (U16_IS_LEAD(c) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      c = U16_GET_SUPPLEMENTARY(c, text[i + 1]);
      ++i;
    } else if (U16_IS_SURROGATE(c)) {
      c = replacement;
    }
    appendUTF8(out, c);
  }
  return out;
}

}  // namespace valtric::base
