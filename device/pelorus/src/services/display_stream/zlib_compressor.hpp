// The zlib format (RFC 1950: a header, DEFLATE, an Adler-32 trailer) in one call.
#pragma once

#include <stdexcept>

#include "core/bytes.hpp"

namespace pelorus::services::display_stream {

class ZlibError : public std::runtime_error {
 public:
  enum class Stage { Compress, Finish, Decompress };
  ZlibError(Stage stage, const std::string& message) : std::runtime_error(message), stage_(stage) {}
  Stage stage() const { return stage_; }

 private:
  Stage stage_;
};

// `level` 0..9 as zlib counts it; throws ZlibError.
Bytes zlib_compress(ByteView data, int level);

}  // namespace pelorus::services::display_stream
