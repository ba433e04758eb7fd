#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tunnel/lwip_stack.hpp"

namespace pelorus::tunnel {
namespace {

#ifdef LWIP_CHKSUM
// RFC 1071 byte pair by byte pair, in the memory order lwIP's own routine sums in.
unsigned short reference_sum(const std::uint8_t* p, int length) {
  std::uint32_t sum = 0;
  for (int i = 0; i + 1 < length; i += 2) {
    std::uint16_t word;
    std::memcpy(&word, p + i, 2);
    sum += word;
  }
  if (length % 2) sum += p[length - 1];  // the odd byte is the low-address half of a word
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<unsigned short>(sum);
}

// Every length up to a few blocks and at every start offset, on random bytes and on all-ones
// (where the carries pile up).
TEST(TunnelChecksum, MatchesTheByteWiseSumAtEveryLengthAndOffset) {
  std::mt19937 rng(5);
  std::vector<std::uint8_t> random(4096 + 16);
  for (auto& b : random) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> ones(4096 + 16, 0xFF);
  for (const auto* data : {&random, &ones})
    for (int offset = 0; offset < 8; ++offset)
      for (int length : {0, 1, 2, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 1499, 1500, 4095, 4096}) {
        const std::uint8_t* p = data->data() + offset;
        EXPECT_EQ(LWIP_CHKSUM(p, length), reference_sum(p, length)) << "offset " << offset << " length " << length;
      }
}
#endif

}  // namespace
}  // namespace pelorus::tunnel
