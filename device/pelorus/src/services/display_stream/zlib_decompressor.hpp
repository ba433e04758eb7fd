// Inflating a zlib stream (RFC 1950) whole, to a bound.
#pragma once

#include <cstddef>

#include "core/bytes.hpp"
#include "services/display_stream/zlib_compressor.hpp"

namespace pelorus::services::display_stream {

// The data of a whole zlib stream; ZlibError (Decompress) when it is malformed, cut short, or
// inflates to more than `limit` bytes (a stream that would is refused before it is all produced).
Bytes zlib_decompress(ByteView stream, std::size_t limit);

}  // namespace pelorus::services::display_stream
