#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/bytes.hpp"
#include "core/uuid.hpp"

namespace pelorus {
namespace {

// RFC 4648 section 10.
TEST(Base64, MatchesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), to_bytes(plain)) << encoded;
  }
  Bytes all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesNonCanonicalInput) {
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9", "Zh==", "Zm9=", "Z===", "====", "Zg==Zg==", "Zm-v",
                          "Zm_v", "Zm9v====", "=Zm9"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Hex, RoundTripsAndRefusesBadDigits) {
  bool ok = false;
  EXPECT_EQ(from_hex("00ffA0", &ok), (Bytes{0x00, 0xff, 0xa0}));
  EXPECT_TRUE(ok);
  EXPECT_EQ(to_hex(Bytes{0x00, 0xff, 0xa0}), "00ffa0");
  EXPECT_TRUE(from_hex("0g", &ok).empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(from_hex("abc", &ok).empty());
  EXPECT_FALSE(ok);
}

TEST(Endian, LoadsAndStores) {
  Bytes out;
  append_be32(out, 0x01020304);
  append_le16(out, 0x0506);
  append_be64(out, 0x1122334455667788);
  EXPECT_EQ(to_hex(out), "0102030406051122334455667788");
  EXPECT_EQ(load_be32(out.data()), 0x01020304u);
  EXPECT_EQ(load_le16(out.data() + 4), 0x0506u);
  EXPECT_EQ(load_be64(out.data() + 6), 0x1122334455667788u);
  EXPECT_EQ(load_le64(out.data() + 6), 0x8877665544332211u);
}

TEST(Uuid, ParsesAndFormats) {
  auto id = Uuid::parse("6ba7b810-9DAD-11d1-80b4-00c04fd430c8");
  ASSERT_TRUE(id);
  EXPECT_EQ(id->to_string(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(id->to_upper_string(), "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  for (const char* bad : {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b8109dad-11d1-80b4-00c04fd430c8a",
                          "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430c}"}) {
    EXPECT_FALSE(Uuid::parse(bad)) << bad;
  }
  Uuid::Octets ones;
  ones.fill(0xff);
  EXPECT_EQ(Uuid::v4(ones).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace pelorus
