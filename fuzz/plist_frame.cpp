// Lockdown-style framing: a big-endian length, then a property list whose top is a dictionary.
#include "connection/pelorus.hpp"
#include "refusal.hpp"
#include "stream_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus;
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      Pelorus connection(std::move(stream), "fuzz");
      for (;;) co_await connection.read_plist();
    });
  });
  return 0;
}
