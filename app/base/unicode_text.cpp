/*
 * Answers questions about single characters from ICU's property tables, and trims and normalizes
 * whole UTF-8 texts. Trimming decodes with nextCodePoint and returns a view into the caller's
 * text, while composition goes through UTF-16 and returns a new string.
 */
#include "base/unicode_text.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>

#include "base/utf8.hpp"

namespace valtric::base {

bool isNewline(char32_t c) {
  switch (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_LINE_BREAK)) {
    // This class covers vertical tab, form feed and U+2028 and U+2029; the other three breaks have
    // classes of their own.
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

bool isRemovedByClean(char32_t c) {
  auto code = static_cast<UChar32>(c);
  // Both are control characters, so they must be let through before the next test.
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

std::string_view trimWhiteSpaceAndNewlines(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!isWhiteSpaceOrNewline(base::nextCodePoint(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte. For U+2028, E2 80 A8, it
    // goes from A8 to E2, and `end` then drops all three bytes.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t next = start;
    if (!isWhiteSpaceOrNewline(base::nextCodePoint(text, next))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string canonicalComposition(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString composed;
  // If ICU cannot supply or apply the normalizer, the text is returned uncomposed.
  if (U_SUCCESS(status)) composed = nfc->normalize(source, status);
  std::string out;
  (U_SUCCESS(status) ? composed : source).toUTF8String(out);
  return out;
}

}  // namespace valtric::base
