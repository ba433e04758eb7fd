/*
 * Trims and lower-cases the label, then compares it with fixed English openings.
 */
#include "cli/usage_label.hpp"

#include <string>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/unicode_text.hpp"

namespace valtric::cli {

bool UsageLabel::isPaused(std::string_view text) {
  const std::string_view kept = base::trimWhiteSpaceAndNewlines(text);
  auto trimmed = icu::UnicodeString::fromUTF8(icu::StringPiece(kept.data(), static_cast<int32_t>(kept.size())));
  // The root locale keeps "LIMIT" from becoming a dotless i under Turkish rules.
  trimmed.toLower(icu::Locale::getRoot());
  std::string value;
  trimmed.toUTF8String(value);
  std::string_view v = value;
  // "paused" needs an end, space or middle dot after it.
  return v == "paused" || v.starts_with("paused ") || v.starts_with("paused\u00b7") ||
         v.starts_with("usage limit reached") || v.starts_with("weekly limit reached");
}

}  // namespace valtric::cli
