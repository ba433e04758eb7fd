// Hex text to bytes, for test vectors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::testing {

// The bytes `text` spells; spaces, line breaks and '|' may part the digits. Anything else
// that is not a hex digit, or an odd count of digits, is a test failure.
inline Bytes hex(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c != ' ' && c != '|' && c != '\n') digits += c;
  bool ok = false;
  Bytes out = from_hex(digits, &ok);
  EXPECT_TRUE(ok) << text;
  return out;
}

}  // namespace pelorus::testing
