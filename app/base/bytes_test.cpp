/*
 * Checks hex() over all 256 byte values and bytesOf() as a view that copies nothing.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace valtric::base {
namespace {

TEST(Hex, EveryByteAsTwoLowerCaseDigitsInOrder) {
  std::vector<std::uint8_t> all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex(all);
  ASSERT_EQ(text.size(), 512u);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  // Byte i starts at character 2 * i; from 9f to a0 both digits change.
  EXPECT_EQ(text.substr(2 * 0x9f, 6), "9fa0a1");
  EXPECT_EQ(text.substr(508), "feff");
  EXPECT_EQ(hex({}), "");
}

TEST(BytesOf, IsTheTextsOwnBytes) {
  // The explicit length keeps the zero byte, which would otherwise end the literal.
  const std::string text("a\0\xff", 3);
  const auto view = bytesOf(text);
  EXPECT_EQ(view.data(), reinterpret_cast<const std::uint8_t*>(text.data()));
  EXPECT_EQ(hex(view), "6100ff");
}

}  // namespace
}  // namespace valtric::base
