// Bounded zlib inflation: nothing beyond the limit is ever produced.
#include "refusal.hpp"
#include "services/display_stream/zlib_compressor.hpp"
#include "services/display_stream/zlib_decompressor.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::services::display_stream;
  constexpr std::size_t kLimit = 64 * 1024;
  valtric::fuzz::decode_or_refuse<ZlibError>([&] {
    if (zlib_decompress(valtric::fuzz::input(data, size), kLimit).size() > kLimit) __builtin_trap();
  });
  return 0;
}
