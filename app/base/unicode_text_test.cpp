#include "base/unicode_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/phone/python_tool.hpp"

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

// Composed as Python's unicodedata composes: combining marks joined and reordered, Hangul jamo
// joined, singletons replaced, exclusions left decomposed, ill-formed bytes made U+FFFD.
TEST(UnicodeText, CanonicalCompositionIsPythonsNfc) {
  const std::vector<std::string> texts = {
      "e\u0301",                   // e and a combining acute: é
      "\u00e9",                    // already composed
      "A\u0323\u0307",             // dot below and dot above in either order: one text
      "A\u0307\u0323",             //
      "\u1100\u1161\u11a8",        // Hangul jamo: 각
      "\u212b",                    // ANGSTROM SIGN: Å
      "\u0958",                    // a composition exclusion stays decomposed
      "iPhone \u00b7 100.64.0.2",  //
      "",
  };
  auto python = phone::testing::python(
      "import sys, unicodedata\n"
      "for text in sys.argv[1:]:\n"
      "    sys.stdout.buffer.write(unicodedata.normalize('NFC', text).encode() + b'\\n')\n",
      texts);
  ASSERT_EQ(python.status, 0) << python.out;
  std::string ours;
  for (const auto& t : texts) ours += canonicalComposition(t) + "\n";
  EXPECT_EQ(ours, python.out);
  EXPECT_EQ(canonicalComposition("e\u0301"), "\u00e9");
  EXPECT_EQ(canonicalComposition("A\u0323\u0307"), canonicalComposition("A\u0307\u0323"));
  EXPECT_EQ(canonicalComposition("a\xff"), "a\ufffd");
}

}  // namespace
}  // namespace valtric::base
