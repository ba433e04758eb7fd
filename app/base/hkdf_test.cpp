/*
 * Runs hkdfSha256() on the SHA-256 vectors of RFC 5869, written in hexadecimal and compared as
 * such.
 */
#include "base/hkdf.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "base/bytes.hpp"

namespace valtric::base {
namespace {

std::vector<std::uint8_t> unhex(std::string_view text) {
  std::vector<std::uint8_t> out;
  // Takes digits in pairs, so "0b0c" gives 11 and 12, and a lone last digit is dropped.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(std::stoi(std::string(text.substr(i, 2)), 0, 16));
  return out;
}

TEST(Hkdf, Rfc5869Sha256Vectors) {
  struct Vector {
    std::string ikm, salt, info;
    std::size_t length;
    const char* okm;
  };
  std::string longIkm, longSalt, longInfo;
  // Builds three runs of 80 bytes: 00 to 4f, 60 to af and b0 to ff.
  for (int i = 0; i < 80; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", i);
    longIkm += b;
    std::snprintf(b, sizeof b, "%02x", 0x60 + i);
    longSalt += b;
    std::snprintf(b, sizeof b, "%02x", 0xb0 + i);
    longInfo += b;
  }
  // 42 bytes need two SHA-256 blocks, the second cut short, and 82 need three; the last vector has
  // an empty salt and info and so takes the path for empty strings in hkdfSha256().
  const Vector vectors[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {longIkm, longSalt, longInfo, 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b"
       "8"
       "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& v : vectors)
    EXPECT_EQ(hex(hkdfSha256(unhex(v.ikm), unhex(v.salt), unhex(v.info), v.length)), v.okm) << v.length;
}

}  // namespace
}  // namespace valtric::base
