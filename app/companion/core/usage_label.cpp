#include "companion/core/usage_label.hpp"

#include <string>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace valtric::companion {

namespace {

// White space and line breaks: the space separators, line and paragraph
// separators, TAB to CR, and NEL.
bool isBlank(UChar32 c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  auto type = u_charType(c);
  return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmedLowercase(std::string_view text) {
  auto value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  int32_t begin = 0;
  int32_t end = value.length();
  while (begin < end && isBlank(value.char32At(begin))) begin = value.moveIndex32(begin, 1);
  while (end > begin) {
    int32_t last = value.moveIndex32(end, -1);
    if (!isBlank(value.char32At(last))) break;
    end = last;
  }
  icu::UnicodeString trimmed(value, begin, end - begin);
  trimmed.toLower(icu::Locale::getRoot());
  std::string result;
  trimmed.toUTF8String(result);
  return result;
}

}  // namespace

bool UsageLabel::isPaused(std::string_view text) {
  std::string value = trimmedLowercase(text);
  std::string_view v = value;
  return v == "paused" || v.starts_with("paused ") || v.starts_with("paused\u00b7") ||
         v.starts_with("usage limit reached") || v.starts_with("weekly limit reached");
}

}  // namespace valtric::companion
