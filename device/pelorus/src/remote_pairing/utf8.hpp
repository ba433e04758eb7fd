// Strict UTF-8 checks for text that arrives from a phone.
#pragma once

#include <optional>
#include <string>

#include "core/bytes.hpp"

namespace pelorus::remote_pairing {

// The offset of the first byte that does not start a valid UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
std::optional<std::size_t> first_invalid_utf8(ByteView bytes);

// The text with every invalid byte replaced by U+FFFD.
std::string lossy_utf8(ByteView bytes);

}  // namespace pelorus::remote_pairing
