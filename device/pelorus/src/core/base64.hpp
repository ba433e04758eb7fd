// Base64 of RFC 4648 (standard alphabet, with padding), decoded strictly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus {

std::string base64_encode(ByteView data);

// Refuses anything but canonical encodings: characters outside the alphabet (whitespace included),
// a length that is not a multiple of four, misplaced or missing padding, non-zero padding bits.
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace pelorus
