// 128-bit universally unique identifiers in their 8-4-4-4-12 text form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorus {

class Uuid {
 public:
  using Octets = std::array<std::uint8_t, 16>;

  Uuid() = default;
  explicit Uuid(const Octets& octets) : octets_(octets) {}

  // A version 4 (random) identifier from 16 random bytes: the version and variant bits are set.
  static Uuid v4(Octets random_bytes);
  // Accepts the hyphenated 36-character form in either case.
  static std::optional<Uuid> parse(std::string_view text);

  const Octets& octets() const { return octets_; }
  std::string to_string() const;        // lower case
  std::string to_upper_string() const;  // upper case, as Apple's services write them

  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Octets octets_{};
};

}  // namespace pelorus
