// Secure random bytes behind an interface tests can replace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bytes.hpp"
#include "core/uuid.hpp"

namespace pelorus::crypto {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` completely; throws PelorusError (InternalError) when no randomness is available.
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's generator (OpenSSL's DRBG).
RandomSource& system_random();

Bytes random_bytes(RandomSource& source, std::size_t n);
Uuid random_uuid(RandomSource& source);

}  // namespace pelorus::crypto
