// RPPairing frames: the magic, a big-endian length and a JSON message.
#include "refusal.hpp"
#include "remote_pairing/socket.hpp"
#include "stream_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      remote_pairing::RpPairingSocket socket(std::move(stream), remote_pairing::kOriginHost);
      // The loop has no condition to end it, so one input can carry several frames. An exception
      // from either call, such as the refusal of one frame, ends the reading of the rest.
      for (;;) {
        const plist::Value value = co_await socket.recv_plain();
        (void)remote_pairing::RpPairingSocket::deserialize_bytes(value);
      }
    });
  });
  return 0;
}
