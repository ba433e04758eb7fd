// Text rules of the task command line, by Unicode's own character properties.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace valtric::base {

// Text rules of the task command line, by Unicode's own character properties.

// Line feed to carriage return, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR.
bool isNewline(char32_t c);

// White space and line breaks (the White_Space property).
bool isWhiteSpaceOrNewline(char32_t c);

// General categories Cc and Cf (controls and format characters, bidi marks included).
bool isControl(char32_t c);

// C0 controls but TAB and line feed, DEL, C1 controls, and the bidirectional
// embedding, override and isolate characters.
bool isRemovedByClean(char32_t c);

// Well-formed UTF-8 without white space or line breaks at either end.
std::string_view trimWhiteSpaceAndNewlines(std::string_view text);

// The text in Unicode's canonical composition (NFC), so that texts that read alike compare alike;
// ill-formed UTF-8 becomes U+FFFD first.
std::string canonicalComposition(std::string_view text);

}  // namespace valtric::base
