/*
 * Checks the tag computation against a known SipHash vector, then the validator, the TXT records
 * and the generated identity. The validator tests start from one good tag and change a single
 * input at a time, so each refusal has one cause. The record test recomputes the tag from the
 * advertised identifier instead of hard-coding it.
 */
#include "remote_pairing/pairable_host_info.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "crypto/crypto.hpp"

namespace pelorus::remote_pairing {
namespace {

// Gives the bytes 0, 1, 2, ..., the pattern the reference vector uses for both key and message.
Bytes sequence(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// SipHash-2-4 reference vector (key 00..0f, message 00..0e): 0xa129ca6149be45e5.
TEST(AuthTag, LowFortyEightBitsMostSignificantFirst) {
  // The top bytes a1 and 29 of the 64-bit result are discarded and the remaining six keep their
  // order.
  EXPECT_EQ(compute_auth_tag(sequence(16), sequence(15)), (AuthTag{0xca, 0x61, 0x49, 0xbe, 0x45, 0xe5}));
  EXPECT_TRUE(
      validate_auth_tag(sequence(16), sequence(15), base64_encode(AuthTag{0xca, 0x61, 0x49, 0xbe, 0x45, 0xe5})));
}

TEST(AuthTag, ValidationRefusesEverythingButTheExactTag) {
  Bytes key(16, 0x42);
  Bytes id = to_bytes("00008110-000A1C2E3E08801E-0000-0000-000000000000");
  std::string good = base64_encode(compute_auth_tag(key, id));
  // Six bytes are exactly two Base64 groups, so the text is eight characters with no padding.
  ASSERT_EQ(good.size(), 8u);
  EXPECT_TRUE(validate_auth_tag(key, id, good));
  EXPECT_FALSE(validate_auth_tag(Bytes(15, 0x42), id, good));
  EXPECT_FALSE(validate_auth_tag(Bytes(17, 0x42), id, good));
  // Five and seven bytes are valid Base64 but miss the tag size by one on either side.
  EXPECT_FALSE(validate_auth_tag(key, id, base64_encode(Bytes(5, 1))));
  EXPECT_FALSE(validate_auth_tag(key, id, base64_encode(Bytes(7, 1))));
  EXPECT_FALSE(validate_auth_tag(key, id, "!!!!!!!!"));
  // Seven characters don't form whole groups of four, so this fails at decoding.
  EXPECT_FALSE(validate_auth_tag(key, id, good.substr(0, 7)));
  std::string flipped = good;
  // The replacement always differs from the original character, even when that is 'A'. The text
  // stays decodable, so the refusal comes from comparing the bytes.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(validate_auth_tag(key, id, flipped));
  EXPECT_FALSE(validate_auth_tag(key, to_bytes("other"), good));
}

TEST(PairableHostInfo, DefaultsAndTxtRecords) {
  PairableHostInfo info;
  auto records = mdns_txt_records(info, "5f1c2e3a-0000-3000-8000-000000000001");
  std::vector<std::string> keys;
  // Keys are collected in sequence because the order of the records is part of the contract; the
  // indexed checks below rely on it too.
  for (auto& [k, v] : records) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "identifier", "authTag", "model", "flags", "ver", "minVer"}));
  EXPECT_EQ(records[0].second, "pelorus-rs");
  EXPECT_EQ(records[1].second, "5f1c2e3a-0000-3000-8000-000000000001");
  EXPECT_EQ(records[2].second.size(), 8u);
  EXPECT_EQ(records[2].second.find('='), std::string::npos);
  EXPECT_EQ(records[2].second, base64_encode(compute_auth_tag(Bytes(16, 0), as_bytes(records[1].second))));
  EXPECT_EQ(records[3].second, "Mac17,7");
  EXPECT_EQ(records[4].second, "1");
  EXPECT_EQ(records[5].second, "26");
  EXPECT_EQ(records[6].second, "17");
  EXPECT_EQ(info.serial_number, "AAAAAAAAAAAA");
  EXPECT_EQ(info.mac, (std::array<std::uint8_t, 6>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
  EXPECT_FALSE(info.allows_pinless_pairing);
}

TEST(PairableHostInfo, GenerateDrawsOnlyTheAltIrk) {
  PairableHostInfo a = PairableHostInfo::generate("Mac", "Mac15,3");
  PairableHostInfo b = PairableHostInfo::generate("Mac", "Mac15,3");
  EXPECT_EQ(a.name, "Mac");
  EXPECT_EQ(a.model, "Mac15,3");
  // Two independent 16-byte draws coincide with odds of about one in 2^128, so equality would mean
  // the random source wasn't used.
  EXPECT_NE(a.alt_irk, b.alt_irk);
  EXPECT_EQ(a.serial_number, PairableHostInfo{}.serial_number);
  EXPECT_TRUE(a.identifier.empty());
}

}  // namespace
}  // namespace pelorus::remote_pairing
