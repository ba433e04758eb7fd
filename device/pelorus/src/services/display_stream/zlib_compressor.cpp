/*
 * Compresses a whole buffer into one zlib stream in memory. Deflater owns the z_stream, so zlib's
 * state is released on return and on a throw alike; zlib_compress sizes the output, feeds the
 * input, finishes the stream and trims the result.
 */
#include "services/display_stream/zlib_compressor.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace pelorus::services::display_stream {
namespace {

std::string message(const z_stream& stream, int code) { return stream.msg ? stream.msg : zError(code); }

class Deflater {
 public:
  explicit Deflater(int level) {
    const int rc = deflateInit(&stream_, level);
    if (rc != Z_OK) throw ZlibError(ZlibError::Stage::Compress, message(stream_, rc));
  }
  // A copy would share zlib's internal state, and both destructors would end it.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() { deflateEnd(&stream_); }

  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
};

}  // namespace

Bytes zlib_compress(ByteView data, int level) {
  Deflater deflater(level);
  z_stream& s = deflater.stream();
  Bytes out(deflateBound(&s, static_cast<uLong>(data.size())));
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
  std::size_t fed = 0;
  // avail_in is a uInt, so larger input goes in pieces. Empty input skips the loop, and Z_FINISH
  // alone still writes a valid stream.
  while (fed < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - fed, UINT_MAX);
    s.next_in = const_cast<Bytef*>(data.data() + fed);
    s.avail_in = static_cast<uInt>(chunk);
    const int rc = deflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK) throw ZlibError(ZlibError::Stage::Compress, message(s, rc));
    fed += chunk - s.avail_in;
  }
  // The output is sized by deflateBound, so one call finishes the stream.
  const int rc = deflate(&s, Z_FINISH);
  // Z_OK here means the output filled up before the end, so it is reported as a buffer error
  // instead of with success text.
  if (rc != Z_STREAM_END) throw ZlibError(ZlibError::Stage::Finish, message(s, rc == Z_OK ? Z_BUF_ERROR : rc));
  out.resize(s.total_out);
  return out;
}

}  // namespace pelorus::services::display_stream
