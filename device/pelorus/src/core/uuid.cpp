#include "core/uuid.hpp"

#include "core/bytes.hpp"

namespace pelorus {

namespace {

constexpr bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

std::string format(const Uuid::Octets& octets, const char* digits) {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[octets[i] >> 4];
    out += digits[octets[i] & 0xf];
  }
  return out;
}

}  // namespace

Uuid Uuid::v4(Octets random_bytes) {
  random_bytes[6] = static_cast<std::uint8_t>((random_bytes[6] & 0x0f) | 0x40);
  random_bytes[8] = static_cast<std::uint8_t>((random_bytes[8] & 0x3f) | 0x80);
  return Uuid(random_bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Octets octets{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (is_hyphen_position(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int hi = hex_value(text[i]);
    int lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    octets[n++] = static_cast<std::uint8_t>((hi << 4) | lo);
    i += 2;
  }
  return Uuid(octets);
}

std::string Uuid::to_string() const { return format(octets_, "0123456789abcdef"); }
std::string Uuid::to_upper_string() const { return format(octets_, "0123456789ABCDEF"); }

}  // namespace pelorus
