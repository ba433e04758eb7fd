#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/pelorus/python.hpp"

namespace pelorus {
namespace {

// Lead bytes followed by bytes at the edges of every range a continuation may take, cut off
// after each length: every way a sequence can be well-formed, overlong, a surrogate, too large
// or short.
std::vector<Bytes> edge_sequences() {
  const std::uint8_t edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF5, 0xFF};
  std::vector<Bytes> cases;
  for (int lead = 0x7F; lead <= 0xFF; ++lead) {
    for (std::uint8_t second : edges) {
      cases.push_back({std::uint8_t(lead)});
      cases.push_back({std::uint8_t(lead), second});
      for (std::uint8_t third : {std::uint8_t(0x80), std::uint8_t(0xBF), std::uint8_t(0x41)}) {
        cases.push_back({std::uint8_t(lead), second, third});
        cases.push_back({std::uint8_t(lead), second, third, 0x80, 'z'});
      }
    }
  }
  return cases;
}

TEST(Utf8, AgreesWithPythonsDecoderOnEveryEdge) {
  const std::vector<Bytes> cases = edge_sequences();
  Bytes input;
  for (const Bytes& c : cases) {
    append_be16(input, std::uint16_t(c.size()));
    append(input, c);
  }
  // Python replaces each maximal ill-formed part with one U+FFFD, as Unicode recommends.
  const Bytes out = testing::run_python(R"(
import sys, struct
data = open(sys.argv[1], 'rb').read()
i = 0
while i < len(data):
    n = struct.unpack('>H', data[i:i+2])[0]
    chunk = data[i+2:i+2+n]
    i += 2 + n
    try:
        chunk.decode('utf-8')
        valid = 1
    except UnicodeDecodeError:
        valid = 0
    text = chunk.decode('utf-8', 'replace').encode('utf-8')
    sys.stdout.buffer.write(bytes([valid]) + struct.pack('>H', len(text)) + text)
)",
                                        input);
  std::size_t at = 0;
  for (const Bytes& c : cases) {
    ASSERT_LE(at + 3, out.size());
    const bool valid = out[at] == 1;
    const std::size_t n = load_be16(out.data() + at + 1);
    const std::string expected(reinterpret_cast<const char*>(out.data() + at + 3), n);
    at += 3 + n;
    EXPECT_EQ(valid_utf8(c), valid) << to_hex(c);
    EXPECT_EQ(first_invalid_utf8(c).has_value(), !valid) << to_hex(c);
    EXPECT_EQ(lossy_utf8(c), expected) << to_hex(c);
  }
  EXPECT_EQ(at, out.size());
}

// Inside ASCII runs of every length around a word, each case is found where it stands.
TEST(Utf8, FindsTheFirstIllFormedByteAfterAsciiRunsOfAnyLength) {
  for (const Bytes& c : edge_sequences()) {
    const std::optional<std::size_t> alone = first_invalid_utf8(c);
    for (const std::size_t before : {0, 1, 7, 8, 9, 15, 16, 17}) {
      Bytes text(before, 'a');
      append(text, c);
      text.insert(text.end(), 11, 'b');
      const std::optional<std::size_t> found = first_invalid_utf8(text);
      ASSERT_EQ(found.has_value(), alone.has_value()) << to_hex(c) << " after " << before;
      if (alone) {
        EXPECT_EQ(*found, before + *alone) << to_hex(c) << " after " << before;
      }
    }
  }
}

// Each length's first and last code point encodes to the bytes Python's encoder gives, and back.
TEST(Utf8, EncodesEveryLengthsEdgesAsPythonDoes) {
  struct Case {
    char32_t code;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {0x0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "a";
    append_utf8(out, c.code);
    EXPECT_EQ(out, "a" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code);
    std::size_t i = 1;
    EXPECT_EQ(next_code_point(out, i), c.code);
    EXPECT_EQ(i, out.size());
  }
}

TEST(Utf8, DecodesCodePointsAndStopsAtTheFirstIllFormedOne) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\x80";
  std::size_t i = 0;
  std::vector<char32_t> got;
  while (auto c = next_code_point(text, i)) got.push_back(*c);
  EXPECT_EQ(got, (std::vector<char32_t>{U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}));
  EXPECT_EQ(i, 10u) << "left at the surrogate";
  EXPECT_EQ(first_invalid_utf8(as_bytes(text)), 10u);
}

}  // namespace
}  // namespace pelorus
