// Base64 (RFC 4648): the standard alphabet, padded, and the URL-safe one without padding; no line breaks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::base {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// The URL-safe alphabet ("-" and "_" for "+" and "/"), without padding.
std::string base64UrlEncode(std::span<const std::uint8_t> bytes);

// The bytes of a canonical standard encoding: whole quads, padding only at the end and no stray
// bits, so that each byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace valtric::base
