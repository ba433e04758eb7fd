/*
 * Compares digests of known inputs with their published values, through both the joined pieces of
 * map() and hex(), so the two renderings must agree.
 */
#include "base/sha256_digest.hpp"

#include <gtest/gtest.h>

namespace valtric::base {
namespace {

TEST(SHA256Digest, MapsEachByteToTwoLowercaseHexDigits) {
  struct Case {
    std::string input;
    std::string hex;  // FIPS 180-2 vectors
  };
  for (const auto& c : {Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}) {
    const auto digest = SHA256Digest::hash(c.input);
    std::string joined;
    for (const auto& p : digest.map()) {
      EXPECT_EQ(p.size(), 2u);
      joined += p;
    }
    EXPECT_EQ(joined, c.hex);
    EXPECT_EQ(digest.hex(), c.hex);
  }
  // A hand-made digest shows that leading zeros are kept and that byte 31 lands in the last piece.
  SHA256Digest zeroes;
  zeroes.bytes[31] = 0x0a;
  EXPECT_EQ(zeroes.map()[0], "00");
  EXPECT_EQ(zeroes.map()[31], "0a");
}

}  // namespace
}  // namespace valtric::base
