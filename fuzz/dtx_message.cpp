// DTX messages from the remote server's stream: headers, fragments, payloads and their aux values.
#include "refusal.hpp"
#include "services/dvt/message_reader.hpp"
#include "stream_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      for (;;) co_await services::dvt::read_message(*stream);
    });
  });
  return 0;
}
