/*
 * Checks both encoders and the decoder against fixed vectors, malformed texts, and Python as an
 * independent encoder. The vectors walk through the group lengths, and the refusals cover padding,
 * alphabet and stray bits. The comparison with Python needs python3 on the path and a writable
 * /tmp.
 */
#include "base/base64.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include <random>
#include <string>

namespace valtric::base {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Lengths zero to six reach each remainder modulo three at least twice, so no, one and two padding
// signs all occur, and each text must also decode to its source.
TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(bytes(plain)), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes(plain)) << encoded;
  }
}

// Bytes 0xfb 0xff split into 62, 63 and 60, giving "-_8": the last sextet is four data bits and
// two zeros, and no padding follows.
TEST(Base64, UrlSafeFormUsesDashAndUnderscoreWithoutPadding) {
  const std::pair<std::vector<std::uint8_t>, const char*> vectors[] = {{bytes(""), ""},
                                                                       {bytes("f"), "Zg"},
                                                                       {bytes("fo"), "Zm8"},
                                                                       {bytes("foo"), "Zm9v"},
                                                                       {{0xfb, 0xff}, "-_8"},
                                                                       {{0xfb, 0xef, 0xbe}, "----"},
                                                                       {{0xff, 0xff, 0xff}, "____"},
                                                                       {{0x3e, 0x3f, 0xff, 0xfe}, "Pj___g"}};
  for (const auto& [plain, encoded] : vectors) EXPECT_EQ(base64UrlEncode(plain), encoded);
}

// "Zh==" has the right shape but leaves the bits 0001 after its one byte, and "Zm9=" leaves 01, so
// both fail the zero check; "Zg==Zg==" fails on the padding inside.
TEST(Base64, RefusesAllButTheCanonicalText) {
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm 9", "Zm-_", "====", "Zg=a"})
    EXPECT_FALSE(base64Decode(text)) << text;
}

// Python's base64 module as the outside encoder, over random byte strings of every length to 40.
TEST(Base64, AgreesWithPython) {
  // The fixed seed gives the same inputs on each run.
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> inputs;
  std::string hexLines;
  for (std::size_t length = 0; length < 40; ++length) {
    auto& input = inputs.emplace_back(length);
    hexLines += "x";  // keeps the empty input's line
    for (auto& b : input) {
      b = static_cast<std::uint8_t>(random());
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", b);
      hexLines += pair;
    }
    hexLines += "\n";
  }
  // mkstemp() fills in the X's in place, so the path must be a writable array.
  char path[] = "/tmp/valtric-base64-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, hexLines.data(), hexLines.size()), static_cast<ssize_t>(hexLines.size()));
  close(fd);
  const std::string command =
      "python3 -c 'import base64,sys\nfor line in open(sys.argv[1]).read().split():\n"
      "    b=bytes.fromhex(line[1:]); print(base64.b64encode(b).decode(), base64.urlsafe_b64encode(b).decode())' " +
      std::string(path);
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[512];
  for (const auto& input : inputs) {
    ASSERT_NE(fgets(line, sizeof line, pipe), nullptr);
    std::string expected(line), urlSafe;
    // Drops the line feed that fgets() keeps; the empty input's line then holds just the
    // separating space, and both halves come out empty.
    expected.pop_back();
    urlSafe = expected.substr(expected.find(' ') + 1);
    expected.resize(expected.find(' '));
    // Python's URL-safe form carries padding, which base64UrlEncode() leaves out.
    std::erase(urlSafe, '=');
    EXPECT_EQ(base64Encode(input), expected);
    EXPECT_EQ(base64Decode(expected), input);
    EXPECT_EQ(base64UrlEncode(input), urlSafe);
  }
  pclose(pipe);
  unlink(path);
}

}  // namespace
}  // namespace valtric::base
