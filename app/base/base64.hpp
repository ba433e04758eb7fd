// Standard Base64 (RFC 4648 alphabet, padded, no line breaks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::base {

std::string base64Encode(const std::vector<std::uint8_t>& bytes);

// The bytes of a canonical encoding: whole quads, padding only at the end and
// no stray bits, so that each byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace valtric::base
