/*
 * Checks the UTF-8 helpers against hand-written byte cases and against iconv. Well-formed text
 * must give the same UTF-16 units as iconv and come back unchanged; ill-formed text, which iconv
 * would refuse, is checked only against tables of expected replacements.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace valtric::base {
namespace {

// The C library's own converter, as the reference for well-formed text.
std::u16string iconvUtf16(const std::string& in) {
  iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string input = in;
  // A UTF-8 byte yields at most two bytes of UTF-16, so four per byte is ample; the extra 4 keep
  // the buffer non-empty for empty text.
  std::vector<char> output(in.size() * 4 + 4);
  char* src = input.data();
  char* dst = output.data();
  size_t srcLeft = input.size();
  size_t dstLeft = output.size();
  EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  std::u16string units;
  // `iconv` has moved `dst` past the last byte written, so it marks the end; each pair is joined
  // low byte first.
  for (char* p = output.data(); p + 1 < dst; p += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8));
  return units;
}

TEST(Utf8, WellFormednessAndRepair) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string repaired;
  };
  // The count of U+FFFD shows how parts are cut: C0 can start no sequence, so C0 80 gives two,
  // while E2 82 is a sound start cut short and gives one. One literal is split before "b" because
  // the hex escape would take the b as a digit.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
      {"a\xFF"
       "b",
       false,
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"x\xE2\x82", false, "x\xEF\xBF\xBD"},                                            // cut short at the end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isValidUTF8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(repairUTF8(c.bytes), c.repaired) << c.bytes;
  }
}

TEST(Utf16, MatchesTheCLibraryOnWellFormedText) {
  for (const std::string text :
       {"", "Task: plain", "caf\xC3\xA9", "\xE2\x80\xA8 line separator", "\xF0\x9F\x98\x80 emoji",
        "\xF4\x8F\xBF\xBF last scalar", "\xEF\xBF\xBD replacement", "mixed \xE4\xB8\xAD\xF0\x90\x8D\x88z"}) {
    SCOPED_TRACE(text);
    const auto units = utf16(text);
    EXPECT_EQ(units, iconvUtf16(text));
    EXPECT_EQ(utf8(units), text);
  }
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  for (const auto& c : {Case{"a\x80z", u"a\uFFFDz"}, Case{"\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
                        Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                     // a surrogate
                        Case{"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},           // past U+10FFFF
                        Case{"end\xE2\x82", u"end\uFFFD"}}) {                            // cut short: one part
    EXPECT_EQ(utf16(c.in), c.out);
  }
  // A high surrogate alone, then a low one with no high before it.
  EXPECT_EQ(utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8(u"a\xDC00"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace valtric::base
