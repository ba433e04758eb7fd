// The server's side of a TLS 1.2 PSK handshake as the client reads it (hello, hello done, the switch
// to the negotiated keys, finished, alerts).
#include "refusal.hpp"
#include "remote_pairing/tls_psk/handshake.hpp"
#include "stream_input.hpp"
#include "tests/support/pelorus/fixed_random.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      testing::CountingRandom random;
      const Bytes key(32, 0x50);
      auto tls = co_await remote_pairing::tls_psk::tls_psk_handshake(std::move(stream), key, random);
      std::array<std::uint8_t, 2048> buffer;
      while (co_await tls->read_some(buffer) != 0) {
      }
    });
  });
  return 0;
}
