// XPC messages as they arrive on an HTTP/2 stream, and the wrapper of file-transfer chunks.
#include "refusal.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  const ByteView bytes = valtric::fuzz::input(data, size);
  valtric::fuzz::decode_or_refuse([&] {
    const xpc::XPCMessage message = xpc::XPCMessage::decode(bytes);
    (void)message.debug();
    if (message.message) (void)message.message->to_plist();
  });
  (void)xpc::strip_xpc_wrapper_prefix(bytes);
  return 0;
}
