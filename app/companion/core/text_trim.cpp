/*
 * Trims a text by decoding it to UTF-16, moving an index inwards from each end past the blanks,
 * and encoding what is left as UTF-8.
 */
#include "companion/core/text_trim.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace valtric::companion {

namespace {

bool isBlank(UChar32 c) {
  // These are control characters, so the separator categories below would miss them.
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

std::string trimmedText(std::string_view text) {
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t begin = 0;
  int32_t end = value.length();
  while (begin < end && isBlank(value.char32At(begin))) begin = value.moveIndex32(begin, 1);
  while (end > begin) {
    // `end` is exclusive, so the character before it is examined; moving by code point never
    // splits a surrogate pair. An all-blank text leaves the two indexes equal and gives "".
    int32_t last = value.moveIndex32(end, -1);
    if (!isBlank(value.char32At(last))) break;
    end = last;
  }
  std::string result;
  icu::UnicodeString(value, begin, end - begin).toUTF8String(result);
  return result;
}

}  // namespace valtric::companion
