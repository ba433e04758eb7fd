#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace valtric::base {
namespace {

constexpr char32_t lastCodePoint = 0x10FFFF;

bool inRanges(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
  for (auto [low, high] : ranges)
    if (c >= low && c <= high) return true;
  return false;
}

// The property-based rules select exactly the characters the platform names.
TEST(UnicodeText, SetsMatchThePlatformsCharacterSets) {
  for (char32_t c = 0; c <= lastCodePoint; ++c) {
    bool newline = inRanges(c, {{0x0A, 0x0D}, {0x85, 0x85}, {0x2028, 0x2029}});
    ASSERT_EQ(isNewline(c), newline) << std::hex << static_cast<unsigned>(c);
    bool spaces = inRanges(c, {{0x09, 0x09},
                               {0x20, 0x20},
                               {0xA0, 0xA0},
                               {0x1680, 0x1680},
                               {0x2000, 0x200A},
                               {0x202F, 0x202F},
                               {0x205F, 0x205F},
                               {0x3000, 0x3000}});
    ASSERT_EQ(isWhiteSpaceOrNewline(c), spaces || newline) << std::hex << static_cast<unsigned>(c);
    bool removed = inRanges(c, {{0x00, 0x08}, {0x0B, 0x1F}, {0x7F, 0x9F}, {0x202A, 0x202E}, {0x2066, 0x2069}});
    ASSERT_EQ(isRemovedByClean(c), removed) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UnicodeText, ControlsAreCcAndCf) {
  for (char32_t c :
       {0x00, 0x09, 0x1F, 0x7F, 0x9F, 0xAD, 0x061C, 0x200B, 0x200D, 0x200E, 0x202E, 0x2066, 0xFEFF, 0xE0001})
    EXPECT_TRUE(isControl(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : {0x20, 0x41, 0xA0, 0x2028, 0x0301, 0xFFFD, 0x1F600})
    EXPECT_FALSE(isControl(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(UnicodeText, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trimWhiteSpaceAndNewlines(" \t\n\u3000a b\u2028\u00A0\r"), "a b");
  EXPECT_EQ(trimWhiteSpaceAndNewlines("\u200Ba\u200B"), "\u200Ba\u200B");  // ZWSP is no white space
  EXPECT_EQ(trimWhiteSpaceAndNewlines(" \u2029 "), "");
  EXPECT_EQ(trimWhiteSpaceAndNewlines("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
}  // namespace valtric::base
