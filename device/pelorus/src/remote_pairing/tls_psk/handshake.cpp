/*
 * Performs the client side of a TLS 1.2 handshake with a pre-shared key and hands the stream on as
 * a TlsPskStream. It sends ClientHello, reads the server's flight for its random and cipher suite,
 * derives the keys, sends ClientKeyExchange, ChangeCipherSpec and a sealed Finished, and then
 * verifies the server's Finished. One transcript of handshake messages runs through these steps,
 * and both Finished values are computed over it, so messages must be appended in wire order.
 * Alerts, unsupported suites and failed verification end the handshake with an exception.
 */
#include "remote_pairing/tls_psk/handshake.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <spdlog/fmt/fmt.h>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

namespace hs {
constexpr std::uint8_t client_hello = 1;
constexpr std::uint8_t server_hello = 2;
constexpr std::uint8_t server_hello_done = 14;
constexpr std::uint8_t client_key_exchange = 16;
constexpr std::uint8_t finished = 20;
}  // namespace hs

constexpr std::size_t kRandomLength = 32;
// A PSK server's first flight is a few hundred bytes; the transcript must not grow without end.
constexpr std::size_t kMaxTranscript = 64 * 1024;
// The handshake header plus the 12 bytes of verify data that TLS 1.2 uses.
constexpr std::size_t kServerFinishedLength = kHandshakeHeaderLength + 12;
// The whole message: type 14 and a three-byte length of zero.
constexpr std::array<std::uint8_t, 4> kServerHelloDone = {0x0E, 0x00, 0x00, 0x00};

std::string hex_pair(std::uint8_t hi, std::uint8_t lo) { return fmt::format("[{:02x}, {:02x}]", hi, lo); }

// Lets a truncated alert still be reported, with zeros for the bytes it lacks.
std::uint8_t byte_or_zero(ByteView body, std::size_t i) { return i < body.size() ? body[i] : 0; }

Bytes client_hello(ByteView client_random) {
  Bytes body = {0x03, 0x03};
  append(body, client_random);
  body.push_back(0x00);  // empty session id
  // The list is 4 bytes long and offers 0x00AF ahead of 0x008C, so the SHA-384 suite is the
  // preferred one.
  append(body, std::array<std::uint8_t, 6>{0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C});
  append(body, std::array<std::uint8_t, 2>{0x01, 0x00});  // null compression only
  return make_handshake(hs::client_hello, body);
}

struct ServerFlight {
  Bytes server_random = Bytes(kRandomLength, 0);
  // Stays at zero when the ServerHello is too short, and suite_from_wire then rejects the pair.
  std::uint8_t suite[2] = {0, 0};
};

// Reads the ServerHello fields from the start of the record body.
void read_server_hello(ByteView body, ServerFlight& flight) {
  // The random follows 4 bytes of message header and 2 of version, at offsets 6 to 37. Offset 38
  // holds the session id length s, and the suite comes after the id: with s = 32 it sits at 71 and
  // 72, which takes 73 bytes.
  if (body.size() >= 38) std::copy(body.begin() + 6, body.begin() + 38, flight.server_random.begin());
  if (body.size() >= 39) {
    const std::size_t s = body[38];
    if (body.size() >= s + 41) {
      flight.suite[0] = body[39 + s];
      flight.suite[1] = body[40 + s];
    }
  }
  log().debug("Got ServerHello, cipher={}", hex_pair(flight.suite[0], flight.suite[1]));
}

asio::awaitable<ServerFlight> read_server_flight(ReadWrite& stream, Bytes& transcript) {
  ServerFlight flight;
  for (;;) {
    auto [type, body] = co_await read_record(stream);
    if (type == content_type::alert) {
      const std::uint8_t level = byte_or_zero(body, 0), desc = byte_or_zero(body, 1);
      throw PelorusError::internal_error(
          fmt::format("TLS Alert: level={} desc={} ({})", level, desc, alert_name(desc)));
    }
    if (type != content_type::handshake)
      throw PelorusError::internal_error(fmt::format("Expected handshake, got ct={}", type));
    if (transcript.size() + body.size() > kMaxTranscript)
      throw PelorusError::internal_error("TLS server flight too long");
    // Record headers stay out of the transcript, since the Finished hash covers handshake messages
    // alone.
    append(transcript, body);
    for (const HandshakeMessage& message : parse_handshake_messages(body)) {
      if (message.type == hs::server_hello)
        read_server_hello(body, flight);
      else if (message.type == hs::server_hello_done)
        log().debug("Got ServerHelloDone");
      else
        log().debug("Got handshake msg type {}", message.type);
    }
    if (std::search(body.begin(), body.end(), kServerHelloDone.begin(), kServerHelloDone.end()) != body.end())
      co_return flight;
  }
}

asio::awaitable<void> send_record(ReadWrite& stream, std::uint8_t type, ByteView body) {
  co_await write_all_flush(stream, make_record(type, body));
}

// Waits for the server's Finished; returns its content and the server sequence number after it.
asio::awaitable<std::pair<Bytes, std::uint64_t>> read_server_finished(ReadWrite& stream, RecordOpener& opener) {
  // Each record that opens advances the number, so the value returned is the one for the next
  // server record: 1 when Finished comes first.
  std::uint64_t seq = 0;
  for (;;) {
    auto [type, body] = co_await read_record(stream);
    if (type == content_type::handshake || type == content_type::application_data) {
      Bytes content;
      if (const auto failure = opener.open(seq, content_type::handshake, body, content))
        throw PelorusError::internal_error(std::string(failure_text(*failure)));
      ++seq;
      if (content.size() > 3 && content[0] == hs::finished) co_return std::pair{std::move(content), seq};
    } else if (type == content_type::change_cipher_spec) {
      log().debug("Got server ChangeCipherSpec");
    } else if (type == content_type::alert) {
      throw PelorusError::internal_error(
          fmt::format("TLS Alert after Finished: level={} desc={}", byte_or_zero(body, 0), byte_or_zero(body, 1)));
    } else {
      log().debug("Unexpected record type {} during handshake", type);
    }
  }
}

// On failure the stream dies with the coroutine frame, which closes it.
asio::awaitable<std::unique_ptr<TlsPskStream>> run_handshake(ReadWritePtr stream, Bytes key,
                                                             crypto::RandomSource& random) {
  const WipeOnExit wipe_key(key);
  Bytes transcript;
  Bytes client_random(kRandomLength);
  random.fill(client_random);
  const Bytes hello = client_hello(client_random);
  append(transcript, hello);
  co_await send_record(*stream, content_type::handshake, hello);
  log().debug("Sent ClientHello");

  const ServerFlight flight = co_await read_server_flight(*stream, transcript);
  const std::optional<CipherSuite> suite = suite_from_wire(flight.suite[0], flight.suite[1]);
  if (!suite)
    throw PelorusError::internal_error("Server selected unsupported cipher: " +
                                       hex_pair(flight.suite[0], flight.suite[1]));
  log().debug("Using cipher suite: {}", debug_name(*suite));

  Bytes master = derive_master_secret(key, client_random, flight.server_random, *suite);
  const WipeOnExit wipe_master(master);
  // Nothing below needs the pre-shared key once the master secret exists, so it is cleared now
  // instead of staying in memory across the remaining network waits.
  wipe(key);
  const KeyBlock keys = derive_key_block(master, client_random, flight.server_random, *suite);

  // The two zero bytes are the length of an empty PSK identity.
  const Bytes key_exchange = make_handshake(hs::client_key_exchange, std::array<std::uint8_t, 2>{0x00, 0x00});
  append(transcript, key_exchange);
  co_await send_record(*stream, content_type::handshake, key_exchange);
  log().debug("Sent ClientKeyExchange");

  // ChangeCipherSpec is not a handshake message, so it is not added to the transcript. The
  // client's next record is the first sealed one.
  co_await send_record(*stream, content_type::change_cipher_spec, std::array<std::uint8_t, 1>{0x01});
  log().debug("Sent ChangeCipherSpec");

  // Computed over everything up to ClientKeyExchange, before this message joins the transcript.
  // The server's Finished covers the client's as well, so the append below must come before the
  // expected server value is computed.
  const Bytes finished =
      make_handshake(hs::finished, finished_verify_data(master, "client finished", transcript, *suite));
  append(transcript, finished);
  {
    RecordSealer sealer(keys.client_mac_key, keys.client_write_key, *suite);
    std::uint8_t iv[kIvLength];
    random.fill(iv);
    Bytes record;
    append_record_header(record, content_type::handshake, sealed_body_length(finished.size(), *suite));
    // Sequence number 0 belongs to the first protected client record. The header goes in first
    // with the sealed length, which is larger than the plain message.
    sealer.seal(0, content_type::handshake, finished, iv, record);
    co_await write_all_flush(*stream, record);
  }
  log().debug("Sent encrypted Finished");

  RecordOpener opener(keys.server_mac_key, keys.server_write_key, *suite);
  auto [server_finished, server_seq] = co_await read_server_finished(*stream, opener);
  const Bytes expected = finished_verify_data(master, "server finished", transcript, *suite);
  // The length test must come first, because std::equal reads past the header without knowing
  // where the received message ends.
  if (server_finished.size() != kServerFinishedLength ||
      !std::equal(expected.begin(), expected.end(), server_finished.begin() + kHandshakeHeaderLength))
    throw PelorusError::internal_error("Server Finished verify data does not match");
  log().debug("Server Finished verified!");
  log().debug("TLS-PSK handshake complete");
  // Until this move the coroutine owns the stream, so a caller receives it only after the server's
  // Finished has matched.
  co_return std::make_unique<TlsPskStream>(std::move(stream), keys, server_seq, random);
}

}  // namespace

const char* alert_name(std::uint8_t description) {
  switch (description) {
    case 0:
      return "close_notify";
    case 10:
      return "unexpected_message";
    case 20:
      return "bad_record_mac";
    case 40:
      return "handshake_failure";
    case 47:
      return "illegal_parameter";
    case 70:
      return "protocol_version";
    case 71:
      return "insufficient_security";
    case 80:
      return "internal_error";
    default:
      return "unknown";
  }
}

// This is an ordinary function, not a coroutine, so the copy is made during the call itself. The
// random source is passed by reference and has to outlive the handshake.
asio::awaitable<std::unique_ptr<TlsPskStream>> tls_psk_handshake(ReadWritePtr stream, ByteView key,
                                                                 crypto::RandomSource& random) {
  // The key is copied into the coroutine, so the caller's buffer need not outlive the call.
  return run_handshake(std::move(stream), Bytes(key.begin(), key.end()), random);
}

}  // namespace pelorus::remote_pairing::tls_psk
