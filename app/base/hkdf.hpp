// HKDF (RFC 5869) over SHA-256, as the platform's cryptography gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace valtric::base {

// `length` bytes derived from `inputKey` with `salt` and `info`.
std::vector<std::uint8_t> hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                                     std::span<const std::uint8_t> info, std::size_t length);

}  // namespace valtric::base
