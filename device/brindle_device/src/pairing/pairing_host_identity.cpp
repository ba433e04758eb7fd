/*
 * Reduces an identifier to its hexadecimal digits and cuts a serial number and a hardware address
 * out of them, with nothing random, so equal identifiers give equal results.
 */
#include "pairing/pairing_host_identity.hpp"

namespace brindle_device::pairing {
namespace {

constexpr std::size_t kSerialDigits = 12;
constexpr std::uint8_t kLocalUnicastMask = 0xFC;
constexpr std::uint8_t kLocallyAdministered = 0x02;

// The value of an ASCII hexadecimal digit, or -1.
int nibble(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  return -1;
}

}  // namespace

HostIdentity host_identity(std::string_view identifier) {
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string digits;
  // Dashes and other characters are skipped, and letters become upper case.
  for (char c : identifier)
    if (nibble(c) >= 0) digits += kUpper[nibble(c)];
  // Reading past the end gives '0', so `nibble` can't return -1 below.
  auto digit = [&](std::size_t at) { return at < digits.size() ? digits[at] : '0'; };
  HostIdentity identity;
  for (std::size_t i = 0; i < kSerialDigits; ++i) identity.serial_number += digit(i);
  for (std::size_t i = 0; i < identity.mac.size(); ++i)
    identity.mac[i] =
        static_cast<std::uint8_t>(nibble(digit(kSerialDigits + 2 * i)) << 4 | nibble(digit(kSerialDigits + 2 * i + 1)));
  // Clears the two lowest bits, then sets the second: 0x3F becomes 0x3C, then 0x3E.
  identity.mac[0] = (identity.mac[0] & kLocalUnicastMask) | kLocallyAdministered;
  return identity;
}

}  // namespace brindle_device::pairing
