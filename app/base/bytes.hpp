// Byte strings: their two types, a text seen as its bytes, and bytes as lower-case hexadecimal text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of `text`, which must outlive the view.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each byte in order as two lower-case hexadecimal digits.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace valtric::base
