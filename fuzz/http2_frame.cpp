// HTTP/2 frames as the RemoteXPC client reads them, one after another from one buffer.
#include "http2/frame.hpp"
#include "refusal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    ByteView rest = valtric::fuzz::input(data, size);
    while (auto parsed = http2::parse_frame(rest)) {
      if (parsed->size == 0 || parsed->size > rest.size()) __builtin_trap();
      rest = rest.subspan(parsed->size);
    }
  });
  return 0;
}
