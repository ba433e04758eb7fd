// Our client against a scripted server built from the same key schedule: the paths a real server
// cannot be made to take (odd flights, alerts, broken Finished messages, bad tunnel replies).
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "remote_pairing/tls_psk/handshake.hpp"
#include "remote_pairing/tls_psk/tunnel_start.hpp"
#include "tests/support/pelorus/fixed_random.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

using pelorus::testing::CountingRandom;

const Bytes kPsk(32, 0x5A);

class ScriptedServer {
 public:
  ScriptedServer(ReadWritePtr io, CipherSuite suite) : owned_(std::move(io)), io_(*owned_), suite_(suite) {}

  asio::awaitable<Bytes> read_client_hello() {
    auto [type, body] = co_await read_record(io_);
    EXPECT_EQ(type, content_type::handshake);
    append(transcript_, body);
    client_random_.assign(body.begin() + 6, body.begin() + 38);
    co_return make_record(type, body);
  }
  Bytes server_hello(std::uint8_t hi, std::uint8_t lo) const {
    Bytes body = {0x03, 0x03};
    append(body, server_random_);
    append(body, std::array<std::uint8_t, 4>{0x00, hi, lo, 0x00});
    return make_handshake(2, body);
  }
  Bytes server_hello() const { return server_hello(0x00, static_cast<std::uint8_t>(wire_code(suite_))); }
  static Bytes hello_done() { return make_handshake(14, {}); }

  asio::awaitable<void> send_handshake(ByteView body) {
    append(transcript_, body);
    co_await io_.write_all(make_record(content_type::handshake, body));
  }
  asio::awaitable<void> send_record(std::uint8_t type, ByteView body) {
    co_await io_.write_all(make_record(type, body));
  }
  asio::awaitable<void> send_record_bytes(ByteView bytes) { co_await io_.write_all(bytes); }
  void close() { io_.close(); }

  // Reads ClientKeyExchange, ChangeCipherSpec and the protected Finished; gives the Finished body size.
  asio::awaitable<std::size_t> read_client_finish() {
    auto [cke_type, cke] = co_await read_record(io_);
    EXPECT_EQ(cke_type, content_type::handshake);
    append(transcript_, cke);
    auto [ccs_type, ccs] = co_await read_record(io_);
    EXPECT_EQ(ccs_type, content_type::change_cipher_spec);
    auto [fin_type, fin] = co_await read_record(io_);
    master_ = derive_master_secret(kPsk, client_random_, server_random_, suite_);
    keys_ = derive_key_block(master_, client_random_, server_random_, suite_);
    client_opener_.emplace(keys_.client_mac_key, keys_.client_write_key, suite_);
    Bytes content;
    EXPECT_FALSE(client_opener_->open(0, fin_type, fin, content));
    EXPECT_EQ(content.size(), 16u);
    append(transcript_, content);
    co_return fin.size();
  }
  Bytes finished_content() const {
    return make_handshake(20, finished_verify_data(master_, "server finished", transcript_, suite_));
  }
  Bytes sealed(std::uint8_t type, std::uint8_t mac_type, ByteView content) {
    if (!sealer_) sealer_.emplace(keys_.server_mac_key, keys_.server_write_key, suite_);
    Bytes record;
    append_record_header(record, type, sealed_body_length(content.size(), suite_));
    sealer_->seal(seq_++, mac_type, content, Bytes(16, 0x33), record);
    return record;
  }
  asio::awaitable<void> send_finished(std::function<void(Bytes&)> spoil = {}) {
    const Bytes ccs = {1};
    co_await send_record(content_type::change_cipher_spec, ccs);
    Bytes content = finished_content();
    if (spoil) spoil(content);
    co_await io_.write_all(sealed(content_type::handshake, content_type::handshake, content));
  }
  // Answers the CDTunnel request with application-data records holding `contents`.
  asio::awaitable<void> answer_tunnel(std::vector<Bytes> contents, std::uint8_t type = content_type::application_data) {
    auto [req_type, req] = co_await read_record(io_);
    Bytes request;
    EXPECT_FALSE(client_opener_->open(1, req_type, req, request));
    EXPECT_EQ(as_text(ByteView(request).first(8)), "CDTunnel");
    for (const Bytes& c : contents) co_await io_.write_all(sealed(type, type, c));
  }

 private:
  ReadWritePtr owned_;
  ReadWrite& io_;
  CipherSuite suite_;
  Bytes transcript_;
  Bytes client_random_;
  Bytes server_random_ = Bytes(32, 0xAB);
  Bytes master_;
  KeyBlock keys_;
  std::optional<RecordOpener> client_opener_;
  std::optional<RecordSealer> sealer_;
  std::uint64_t seq_ = 0;
};

Bytes tunnel_reply(std::string_view json) {
  Bytes c = to_bytes("CDTunnel");
  append_be16(c, static_cast<std::uint16_t>(json.size()));
  append(c, as_bytes(json));
  return c;
}

class TlsPskScripted : public pelorus::testing::AsyncTest, public ::testing::WithParamInterface<CipherSuite> {
 protected:
  void SetUp() override { std::tie(client_end, server_end) = make_pipe_pair(executor(), 1 << 20); }
  CipherSuite suite() const { return GetParam(); }

  using Script = std::function<asio::awaitable<void>(ScriptedServer&)>;

  // The script and the server live in this coroutine's frame for as long as it runs.
  static asio::awaitable<void> play(Script script, std::shared_ptr<ScriptedServer> server) { co_await script(*server); }

  // Runs the client beside a server script and gives the client's error text ("" on success).
  std::string failure_of(Script script, bool with_tunnel = false) {
    spawn(play(std::move(script), std::make_shared<ScriptedServer>(std::move(server_end), suite())));
    try {
      if (with_tunnel) {
        info = run(remote_pairing::tls_psk::connect_tls_psk_tunnel_native(std::move(client_end), kPsk, random)).info;
      } else {
        run(tls_psk_handshake(std::move(client_end), kPsk, random));
      }
    } catch (const PelorusError& e) {
      return e.text().empty() ? e.display() : e.text();
    }
    return "";
  }

  CountingRandom random;
  ReadWritePtr client_end, server_end;
  pelorus::tunnel::TunnelInfo info;
};

TEST_P(TlsPskScripted, ClientHelloIsByteExactAndAFlightInThreeRecordsCompletesWithTheThird) {
  Bytes hello;
  std::size_t finished_body = 0;
  const std::string failure = failure_of(
      [&](ScriptedServer& s) -> asio::awaitable<void> {
        hello = co_await s.read_client_hello();
        co_await s.send_handshake(s.server_hello());
        const Bytes key_exchange = make_handshake(12, Bytes{0x00, 0x00});
        co_await s.send_handshake(key_exchange);
        co_await s.send_handshake(ScriptedServer::hello_done());
        finished_body = co_await s.read_client_finish();
        co_await s.send_finished();
        std::vector<Bytes> reply;
        reply.push_back(
            tunnel_reply(R"({"clientParameters":{"address":"fd00::2","mtu":70000},"serverAddress":"fd00::1"})"));
        co_await s.answer_tunnel(reply);
      },
      true);
  EXPECT_EQ(failure, "");
  Bytes expected = {0x16, 0x03, 0x03, 0x00, 0x2F, 0x01, 0x00, 0x00, 0x2B, 0x03, 0x03};
  for (int i = 0; i < 32; ++i) expected.push_back(static_cast<std::uint8_t>(0x40 + i));
  append(expected, std::array<std::uint8_t, 8>{0x00, 0x00, 0x04, 0x00, 0xAF, 0x00, 0x8C, 0x01});
  expected.push_back(0x00);
  EXPECT_EQ(hello, expected);
  EXPECT_EQ(finished_body, suite() == CipherSuite::Aes128CbcSha ? 64u : 96u);
  EXPECT_EQ(info, (pelorus::tunnel::TunnelInfo{"fd00::2", "", "fd00::1", 4464, 0}));
}

struct FlightCase {
  const char* name;
  std::vector<std::pair<std::uint8_t, Bytes>> records;  // what the server sends after the hello
  const char* failure;
};

Bytes short_server_hello() {  // 38 bytes: the random but no suite
  Bytes body = {0x02, 0x00, 0x00, 0x22, 0x03, 0x03};
  body.insert(body.end(), 32, 0xAB);
  return body;
}

Bytes endless_flight() {  // handshake records that never hold ServerHelloDone
  return Bytes(16000, 0x0B);
}

const FlightCase kFlights[] = {
    {"OneByteAlert", {{21, {2}}}, "TLS Alert: level=2 desc=0 (close_notify)"},
    {"UnknownAlert", {{21, {2, 99}}}, "TLS Alert: level=2 desc=99 (unknown)"},
    {"HandshakeFailureAlert", {{21, {2, 40}}}, "TLS Alert: level=2 desc=40 (handshake_failure)"},
    {"DataBeforeTheFlight", {{23, {1, 2, 3}}}, "Expected handshake, got ct=23"},
    {"FlightWithoutEnd",
     {{22, endless_flight()},
      {22, endless_flight()},
      {22, endless_flight()},
      {22, endless_flight()},
      {22, endless_flight()}},
     "TLS server flight too long"},
    {"HelloWithoutSuite",
     {{22, short_server_hello()}, {22, make_handshake(14, {})}},
     "Server selected unsupported cipher: [00, 00]"},
};

TEST_P(TlsPskScripted, FlightFailures) {
  for (const FlightCase& c : kFlights) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(failure_of([&](ScriptedServer& s) -> asio::awaitable<void> {
                co_await s.read_client_hello();
                for (const auto& [type, body] : c.records) co_await s.send_record(type, body);
              }),
              c.failure);
  }
}

TEST_P(TlsPskScripted, SuiteNotOfferedIsRefused) {
  EXPECT_EQ(failure_of([&](ScriptedServer& s) -> asio::awaitable<void> {
              co_await s.read_client_hello();
              Bytes flight = s.server_hello(0x00, 0x2F);
              append(flight, ScriptedServer::hello_done());
              co_await s.send_handshake(flight);
            }),
            "Server selected unsupported cipher: [00, 2f]");
}

TEST_P(TlsPskScripted, BrokenServerFinishedFailsTheHandshake) {
  const std::pair<const char*, std::function<void(Bytes&)>> spoils[] = {
      {"Short", [](Bytes& f) { f.pop_back(); }},
      {"Long", [](Bytes& f) { f.push_back(0); }},
      {"OneWrongByte", [](Bytes& f) { f[9] ^= 1; }},
  };
  for (const auto& [name, spoil] : spoils) {
    SCOPED_TRACE(name);
    SetUp();
    EXPECT_EQ(failure_of([&, &spoil = spoil](ScriptedServer& s) -> asio::awaitable<void> {
                co_await s.read_client_hello();
                Bytes flight = s.server_hello();
                append(flight, ScriptedServer::hello_done());
                co_await s.send_handshake(flight);
                co_await s.read_client_finish();
                co_await s.send_finished(spoil);
              }),
              "Server Finished verify data does not match");
  }
}

TEST_P(TlsPskScripted, DataBeforeTheServerFinishedFailsItsMac) {
  EXPECT_EQ(failure_of([&](ScriptedServer& s) -> asio::awaitable<void> {
              co_await s.read_client_hello();
              Bytes flight = s.server_hello();
              append(flight, ScriptedServer::hello_done());
              co_await s.send_handshake(flight);
              co_await s.read_client_finish();
              const Bytes ccs = {1};
              co_await s.send_record(content_type::change_cipher_spec, ccs);
              const Bytes early = s.sealed(23, 23, to_bytes("early"));
              co_await s.send_record(23, ByteView(early).subspan(5));
            }),
            "TLS MAC verification failed");
}

Bytes first_part(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

struct TunnelReplyCase {
  const char* name;
  std::vector<Bytes> records;
  std::uint8_t type;
  const char* failure;
};

const TunnelReplyCase kTunnelReplies[] = {
    {"SplitOverTwoRecords",
     {first_part(tunnel_reply(R"({"clientParameters":{"address":"a"},"serverAddress":"b"})"), 20), to_bytes("rest")},
     23,
     "CDTunnel handshake response too short"},
    {"NineBytes", {to_bytes(std::string_view("CDTunnel\x00", 9))}, 23, "CDTunnel handshake response too short"},
    {"NoMagic",
     {to_bytes(std::string_view("CDTunnex\x00\x02{}", 12))},
     23,
     "CDTunnel handshake response missing magic header"},
    {"NotApplicationData", {tunnel_reply("{}")}, 22, "Expected application data, got ct=22"},
    {"NoServerAddress",
     {tunnel_reply(R"({"clientParameters":{"address":"a"}})")},
     23,
     "missing server address in CDTunnel response"},
};

TEST_P(TlsPskScripted, TunnelReplyFailures) {
  for (const TunnelReplyCase& c : kTunnelReplies) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(failure_of(
                  [&](ScriptedServer& s) -> asio::awaitable<void> {
                    co_await s.read_client_hello();
                    Bytes flight = s.server_hello();
                    append(flight, ScriptedServer::hello_done());
                    co_await s.send_handshake(flight);
                    co_await s.read_client_finish();
                    co_await s.send_finished();
                    co_await s.answer_tunnel(c.records, c.type);
                  },
                  true),
              c.failure);
  }
}

// Random records where the server's flight or its Finished belong: every run ends in a
// PelorusError, never a crash, a hang or another exception.
TEST_P(TlsPskScripted, RandomServerRecordsEndInAnError) {
  std::mt19937 rng(GetParam() == CipherSuite::Aes128CbcSha ? 1 : 2);
  for (int round = 0; round < 150; ++round) {
    SetUp();
    Bytes noise;
    const int records = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < records; ++r) {
      Bytes body(rng() % 300);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng());
      if (rng() % 3 == 0 && body.size() > 4) body[0] = static_cast<std::uint8_t>(rng() % 3 ? 2 : 14);
      append(noise, make_record(static_cast<std::uint8_t>(20 + rng() % 5), body));
    }
    const bool after_flight = rng() % 2;
    const std::string failure = failure_of([&](ScriptedServer& s) -> asio::awaitable<void> {
      co_await s.read_client_hello();
      if (after_flight) {
        Bytes flight = s.server_hello();
        append(flight, ScriptedServer::hello_done());
        co_await s.send_handshake(flight);
        co_await s.read_client_finish();
      }
      co_await s.send_record_bytes(noise);
      s.close();
    });
    EXPECT_NE(failure, "") << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskScripted,
                         ::testing::Values(CipherSuite::Aes128CbcSha, CipherSuite::Aes256CbcSha384),
                         [](const auto& info) { return std::string(debug_name(info.param)); });

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
