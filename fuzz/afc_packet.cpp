// AFC packets as the client reads them from the service's stream, and their key-value payloads.
#include "refusal.hpp"
#include "services/afc/afc_client.hpp"
#include "stream_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  using services::afc::AfcClient;
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      AfcClient client(Pelorus(std::move(stream), "fuzz"));
      for (;;) {
        const services::afc::AfcPacket packet = co_await client.read();
        (void)packet.debug();
        (void)AfcClient::parse_kv_payload(packet.payload);
      }
    });
  });
  return 0;
}
