/*
 * Recognises a paused-usage label by its trimmed, lower-cased beginning.
 */
#include "companion/core/usage_label.hpp"

#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "companion/core/text_trim.hpp"

namespace valtric::companion {

bool UsageLabel::isPaused(std::string_view text) {
  auto trimmed = icu::UnicodeString::fromUTF8(trimmedText(text));
  // The root locale keeps the result independent of the user's language; Turkish rules would turn
  // the "I" of "LIMIT" into a dotless letter and miss the match.
  trimmed.toLower(icu::Locale::getRoot());
  std::string value;
  trimmed.toUTF8String(value);
  std::string_view v = value;
  // "paused" must stand alone or be followed by a space or a middle dot, so "pausedness" doesn't
  // count.
  return v == "paused" || v.starts_with("paused ") || v.starts_with("paused\u00b7") ||
         v.starts_with("usage limit reached") || v.starts_with("weekly limit reached");
}

}  // namespace valtric::companion
