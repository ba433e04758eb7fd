// SHA-256 digests and their lower-case hexadecimal text, as the platform's cryptography gives them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace valtric::base {

struct SHA256Digest {
  std::array<std::uint8_t, 32> bytes{};

  static SHA256Digest hash(std::string_view data);

  // Each byte in order as two lower-case hexadecimal digits.
  std::array<std::string, 32> map() const;
  // The 64 digits of `map` joined.
  std::string hex() const;
};

}  // namespace valtric::base
