// The CDTunnel handshake response: the magic, a big-endian length and the JSON parameters.
#include "refusal.hpp"
#include "stream_input.hpp"
#include "tunnel/cd_tunnel.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      tunnel::CdTunnel tunnel = co_await tunnel::cdtunnel_handshake(std::move(stream));
      (void)tunnel.info;
    });
  });
  return 0;
}
