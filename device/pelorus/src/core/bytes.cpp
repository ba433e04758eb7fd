#include "core/bytes.hpp"

namespace pelorus {

std::string to_hex(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xf];
  }
  return out;
}

Bytes from_hex(std::string_view hex, bool* ok) {
  Bytes out;
  bool good = hex.size() % 2 == 0;
  if (good) {
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      int hi = hex_value(hex[i]);
      int lo = hex_value(hex[i + 1]);
      if (hi < 0 || lo < 0) {
        good = false;
        break;
      }
      out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
  }
  if (!good) out.clear();
  if (ok) *ok = good;
  return out;
}

}  // namespace pelorus
