// Texts without the white space and line breaks at their ends.
#pragma once

#include <string>
#include <string_view>

namespace valtric::companion {

// `text` (UTF-8) without white space and line breaks at either end: the Unicode space, line and
// paragraph separators, TAB to CR and NEL.
std::string trimmedText(std::string_view text);

}  // namespace valtric::companion
