// The check the names a phone gives its human-interface services must pass.
#pragma once

#include <string_view>

namespace pelorus::services::hid {

// Whether UTF-8 text holds a C0 or C1 control character (U+0000 to U+001F, U+007F to U+009F).
inline bool has_control_character(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F) return true;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace pelorus::services::hid
