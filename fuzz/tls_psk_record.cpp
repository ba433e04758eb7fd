// TLS 1.2 records as the PSK client reads them, the handshake messages inside, and the opening of
// protected records under both suites.
#include "refusal.hpp"
#include "remote_pairing/tls_psk/record.hpp"
#include "remote_pairing/tls_psk/tls_psk_stream.hpp"
#include "stream_input.hpp"

namespace {
using namespace pelorus;
using namespace pelorus::remote_pairing::tls_psk;

RecordOpener make_opener(CipherSuite suite) {
  const Bytes mac_key(mac_length(suite), 0x4d), write_key(key_length(suite), 0x6b);
  return RecordOpener(mac_key, write_key, suite);
}

// Opening keeps no state between records, so the openers (their cipher contexts costly to make)
// serve every input.
void open_both_ways(std::uint8_t type, ByteView body) {
  static RecordOpener openers[] = {make_opener(CipherSuite::Aes128CbcSha), make_opener(CipherSuite::Aes256CbcSha384)};
  for (RecordOpener& opener : openers) {
    Bytes content;
    if (!opener.open(7, type, body, content) && content.size() > body.size()) __builtin_trap();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  valtric::fuzz::decode_or_refuse([&] {
    valtric::fuzz::read_stream(data, size, [](ReadWritePtr stream) -> asio::awaitable<void> {
      for (;;) {
        const auto [type, body] = co_await read_record(*stream);
        for (const HandshakeMessage& message : parse_handshake_messages(body)) {
          if (message.message.size() < kHandshakeHeaderLength) __builtin_trap();
        }
        open_both_ways(type, body);
      }
    });
  });
  return 0;
}
