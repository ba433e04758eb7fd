/*
 * Supplies random bytes from OpenSSL through one shared, stateless source, and builds byte strings
 * and version 4 UUIDs from whichever source the caller passes.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "core/pelorus_error.hpp"

namespace pelorus::crypto {

namespace {

class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    while (!out.empty()) {
      // RAND_bytes takes an int count, so longer spans are filled in slices of at most INT_MAX
      // bytes.
      std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
      if (RAND_bytes(out.data(), static_cast<int>(n)) != 1)
        throw PelorusError::internal_error("the system random generator failed");
      out = out.subspan(n);
    }
  }
};

}  // namespace

RandomSource& system_random() {
  static SystemRandom source;
  return source;
}

Bytes random_bytes(RandomSource& source, std::size_t n) {
  Bytes out(n);
  source.fill(out);
  return out;
}

Uuid random_uuid(RandomSource& source) {
  Uuid::Octets octets{};
  source.fill(octets);
  return Uuid::v4(octets);
}

}  // namespace pelorus::crypto
