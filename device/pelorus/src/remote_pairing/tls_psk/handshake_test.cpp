#include "remote_pairing/tls_psk/handshake.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/tunnel/openssl_psk_server.hpp"
#include "tunnel/outbound_batch.hpp"

namespace pelorus::remote_pairing::tls_psk {
namespace {

using tools::phone::tunnel::OpensslPskServer;

Bytes test_key(std::uint8_t seed) {
  Bytes key(32);
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i);
  return key;
}

struct SuiteCase {
  const char* name;
  const char* openssl_cipher;
  CipherSuite suite;
  const char* identity_hint;
};

class TlsPskAgainstOpenSsl : public pelorus::testing::AsyncTest, public ::testing::WithParamInterface<SuiteCase> {
 protected:
  ReadWritePtr client_end(OpensslPskServer& server) {
    asio::local::stream_protocol::socket socket(io);
    socket.assign(asio::local::stream_protocol(), server.release_client());
    return std::make_unique<UnixStream>(std::move(socket));
  }
};

// The tunnel's way of writing: packets laid out as record contents in batches, sealed in place,
// several records of a batch at once; libssl opens every record, and its echo, whose records
// arrive together and open together, comes back whole.
TEST_P(TlsPskAgainstOpenSsl, RecordsSealedInPlaceInBatchesOpenInLibssl) {
  const Bytes key = test_key(1);
  OpensslPskServer server(key, GetParam().openssl_cipher, GetParam().identity_hint);
  Bytes sent(600000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  const Bytes echoed = run([&]() -> asio::awaitable<Bytes> {
    auto stream = co_await tls_psk_handshake(client_end(server), key);
    pelorus::tunnel::OutboundBatch batch(stream.get(), 256 * 1024);
    for (std::size_t at = 0; at < sent.size(); at += 1500) {
      const std::size_t n = std::min<std::size_t>(1500, sent.size() - at);
      batch.add(n, [&](std::size_t offset, std::size_t k, std::uint8_t* to) {
        std::memcpy(to, sent.data() + at + offset, k);
      });
    }
    Bytes got;
    auto reader = [&]() -> asio::awaitable<void> {
      std::uint8_t buffer[9000];
      while (got.size() < sent.size()) {
        const std::size_t n = co_await stream->read_some(buffer);
        if (n == 0) break;
        got.insert(got.end(), buffer, buffer + n);
      }
    };
    auto writer = [&]() -> asio::awaitable<void> {
      for (Bytes b = batch.take(); !b.empty(); b = batch.take()) co_await stream->write_records(b);
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (writer() && reader());
    EXPECT_EQ(stream->write_seq(), 1u + 37u);  // 600,000 bytes in 16,384-byte records
    co_return got;
  }());
  EXPECT_EQ(echoed, sent);
  server.join();
  EXPECT_EQ(server.failure(), "");
}

TEST_P(TlsPskAgainstOpenSsl, HandshakeCompletesAndDataMovesBothWays) {
  const Bytes key = test_key(1);
  OpensslPskServer server(key, GetParam().openssl_cipher, GetParam().identity_hint);
  Bytes sent(100000);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + (i >> 8));

  const Bytes echoed = run([&]() -> asio::awaitable<Bytes> {
    auto stream = co_await tls_psk_handshake(client_end(server), key);
    EXPECT_EQ(stream->write_seq(), 1u);
    Bytes got;
    auto reader = [&]() -> asio::awaitable<void> {
      std::uint8_t buffer[7000];
      while (got.size() < sent.size()) {
        const std::size_t n = co_await stream->read_some(buffer);
        if (n == 0) break;
        got.insert(got.end(), buffer, buffer + n);
      }
    };
    using namespace asio::experimental::awaitable_operators;
    co_await (stream->write_app_data(sent) && reader());
    EXPECT_EQ(stream->write_seq(), 1u + 7u);  // 100,000 bytes in 16,384-byte records
    co_return got;
  }());
  EXPECT_EQ(echoed, sent);
  server.join();
  EXPECT_EQ(server.failure(), "");
  EXPECT_EQ(server.cipher(), GetParam().openssl_cipher);
}

TEST_P(TlsPskAgainstOpenSsl, WrongKeyEndsInTheServersAlert) {
  OpensslPskServer server(test_key(1), GetParam().openssl_cipher, GetParam().identity_hint);
  try {
    run(tls_psk_handshake(client_end(server), test_key(2)));
    FAIL() << "handshake with a wrong key succeeded";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::InternalError);
    EXPECT_EQ(e.text(), "TLS Alert after Finished: level=2 desc=20");
  }
  server.join();
  EXPECT_FALSE(server.handshake_done());
}

INSTANTIATE_TEST_SUITE_P(
    BothSuites, TlsPskAgainstOpenSsl,
    ::testing::Values(SuiteCase{"Aes128", "PSK-AES128-CBC-SHA", CipherSuite::Aes128CbcSha, ""},
                      SuiteCase{"Aes256", "PSK-AES256-CBC-SHA384", CipherSuite::Aes256CbcSha384, ""},
                      SuiteCase{"Aes128WithHint", "PSK-AES128-CBC-SHA", CipherSuite::Aes128CbcSha, "phone"},
                      SuiteCase{"Aes256WithHint", "PSK-AES256-CBC-SHA384", CipherSuite::Aes256CbcSha384, "phone"}),
    [](const auto& info) { return std::string(info.param.name); });

// `openssl s_server -psk` as the server, over loopback TCP: its "-rev" mode answers each line
// reversed.
class TlsPskAgainstSServer : public pelorus::testing::AsyncTest, public ::testing::WithParamInterface<SuiteCase> {
 protected:
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }

  static std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
  }

  // Starts s_server and waits for its "ACCEPT" line; false when it does not come.
  bool start(const Bytes& key, const char* cipher, std::uint16_t port) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    const std::string accept = "127.0.0.1:" + std::to_string(port), psk = to_hex(key);
    std::vector<std::string> args = {"openssl", "s_server", "-accept", accept,     "-nocert", "-psk", psk,
                                     "-tls1_2", "-cipher",  cipher,    "-naccept", "1",       "-rev"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    out = pipe_fds[0];
    if (rc != 0) return false;
    std::string seen;
    char c;
    while (seen.find("ACCEPT") == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || ::read(out, &c, 1) != 1) return false;
      seen += c;
    }
    return true;
  }

  pid_t pid = -1;
  int out = -1;
};

TEST_P(TlsPskAgainstSServer, HandshakeAndReversedLines) {
  const Bytes key = test_key(3);
  std::uint16_t port = 0;
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt)
    started = start(key, GetParam().openssl_cipher, port = free_port());
  if (!started) GTEST_SKIP() << "openssl s_server did not start";
  const std::string reply = run([&]() -> asio::awaitable<std::string> {
    auto tcp = co_await connect_tcp(executor(), {asio::ip::address_v4::loopback(), port});
    auto stream = co_await tls_psk_handshake(std::move(tcp), key);
    co_await stream->write_app_data(as_bytes("hello tunnel\n"));
    std::string line;
    std::uint8_t buffer[64];
    while (line.find('\n') == std::string::npos) {
      const std::size_t n = co_await stream->read_some(buffer);
      if (n == 0) break;
      line.append(reinterpret_cast<const char*>(buffer), n);
    }
    co_return line;
  }());
  EXPECT_EQ(reply, "lennut olleh\n");
}

INSTANTIATE_TEST_SUITE_P(BothSuites, TlsPskAgainstSServer,
                         ::testing::Values(SuiteCase{"Aes128", "PSK-AES128-CBC-SHA", CipherSuite::Aes128CbcSha, ""},
                                           SuiteCase{"Aes256", "PSK-AES256-CBC-SHA384", CipherSuite::Aes256CbcSha384,
                                                     ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
