/*
 * Inflates a zlib stream into a buffer that grows step by step, so memory follows the data
 * produced and not the limit. Inflater owns the zlib state and frees it on return or throw, while
 * the loop in zlib_decompress checks the size before it looks at zlib's result.
 */
#include "services/display_stream/zlib_decompressor.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace pelorus::services::display_stream {
namespace {

constexpr std::size_t kStep = 64 * 1024;

class Inflater {
 public:
  Inflater() {
    const int rc = inflateInit(&stream_);
    if (rc != Z_OK) throw ZlibError(ZlibError::Stage::Decompress, stream_.msg ? stream_.msg : zError(rc));
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() { inflateEnd(&stream_); }

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

[[noreturn]] void fail(const z_stream& s, int rc) {
  throw ZlibError(ZlibError::Stage::Decompress, s.msg ? s.msg : zError(rc));
}

}  // namespace

Bytes zlib_decompress(ByteView input, std::size_t limit) {
  Inflater inflater;
  z_stream& s = inflater.stream();
  s.next_in = const_cast<Bytef*>(input.data());
  s.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size(), UINT_MAX));
  Bytes out;
  for (;;) {
    // One byte beyond the limit tells a stream that fits from one that does not.
    const std::size_t room = std::min(kStep, limit + 1 - out.size());
    // With a limit of 100000 the first pass has room for 65536 bytes and the second for 34465,
    // 100001 in all. The size is within the limit at the top of the loop, so room is at least 1.
    const std::size_t start = out.size();
    out.resize(start + room);
    s.next_out = out.data() + start;
    s.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&s, Z_NO_FLUSH);
    // Drops the part inflate left unwritten, so that size() counts real output for the check
    // below.
    out.resize(start + room - s.avail_out);
    if (out.size() > limit)
      throw ZlibError(ZlibError::Stage::Decompress, "inflates beyond " + std::to_string(limit) + " bytes");
    if (rc == Z_STREAM_END) return out;
    // Z_BUF_ERROR means no progress was possible; with no input left, the stream was cut short.
    if (rc == Z_BUF_ERROR && s.avail_in == 0) throw ZlibError(ZlibError::Stage::Decompress, "stream ends early");
    if (rc != Z_OK && rc != Z_BUF_ERROR) fail(s, rc);
  }
}

}  // namespace pelorus::services::display_stream
