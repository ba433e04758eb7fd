/*
 * Classifies code points by ICU's Unicode properties and decodes, checks, repairs, writes and
 * trims UTF-8. Decoding runs through one helper that moves the caller's offset past what it read,
 * so loops simply continue from there. Ill-formed input turns into U+FFFD, except in isValidUTF8,
 * which reports it.
 */
#include "cli/unicode_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace valtric::cli {

// Goes by line-break class, so U+2028 and form feed count as well as CR, LF and U+0085.
bool isNewline(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK)) {
    case U_LB_MANDATORY_BREAK:
    case U_LB_CARRIAGE_RETURN:
    case U_LB_LINE_FEED:
    case U_LB_NEXT_LINE:
      return true;
    default:
      return false;
  }
}

bool isWhiteSpaceOrNewline(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

bool isControl(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0; }

// Narrower than isControl: a zero-width joiner is a format character but stays, while
// bidirectional embeddings, overrides and isolates go. A carriage return is removed too.
bool isRemovedByClean(char32_t c) {
  auto code = static_cast<UChar32>(c);
  if (c == U'\t' || c == U'\n') return false;
  if (u_charType(code) == U_CONTROL_CHAR) return true;
  switch (u_charDirection(code)) {
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return true;
    default:
      return false;
  }
}

namespace {

// Decodes one code point at `offset`: its value (negative when ill-formed) and
// its length. A slice of at most four bytes keeps ICU's 32-bit offsets in range.
UChar32 decodeAt(std::string_view text, std::size_t& offset) {
  // The offset must be below the size, since the first byte is read unchecked.
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data()) + offset;
  if (s[0] < 0x80) {
    ++offset;
    return s[0];
  }
  auto length = static_cast<int32_t>(std::min<std::size_t>(text.size() - offset, U8_MAX_LENGTH));
  int32_t used = 0;
  UChar32 c;
  // Consumes at least one byte even when ill-formed, so callers' loops end.
  U8_NEXT(s, used, length, c);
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
  // U+FFFD takes three bytes, so each bad single byte grows the text by two.
  out.reserve(bytes.size() + 16);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t start = i;
    if (decodeAt(bytes, i) < 0)
      appendUTF8(out, U'\uFFFD');
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

char32_t nextCodePoint(std::string_view text, std::size_t& offset) {
  UChar32 c = decodeAt(text, offset);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void appendUTF8(std::string& out, char32_t c) {
  std::uint8_t buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool failed = false;
  U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
  if (failed) {
    // Ends after one step, because U+FFFD itself can be encoded.
    appendUTF8(out, U'\uFFFD');
    return;
  }
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::string_view trimWhiteSpaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isWhiteSpaceOrNewline(nextCodePoint(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte: for U+00A0, stored as C2 A0, from A0 to
    // C2.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!isWhiteSpaceOrNewline(nextCodePoint(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace valtric::cli
