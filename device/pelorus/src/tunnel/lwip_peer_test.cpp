// The tunnel against a second lwIP interface standing in for the phone: it runs everywhere, also
// where the kernel-peer tests skip for want of a network namespace.
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/tunnel/lwip_phone.hpp"
#include "tunnel/software_tunnel.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace pelorus::tunnel {
namespace {

constexpr const char* kPhone = "fd5c:b22::1";
constexpr const char* kHost = "fd5c:b22::2";

// The peer echoes TCP on port 8000 and UDP on 8001. Both ends share the process's one lwIP stack,
// joined by a pipe made with a size of 1 MiB.
class TunnelLwipPeer : public pelorus::testing::AsyncTest {
 protected:
  void SetUp() override {
    auto [ours, theirs] = make_pipe_pair(executor(), 1 << 20);
    phone_end = theirs.get();
    peer.emplace(std::move(theirs), kPhone, kHost, 8000, 8001);
    TunnelAdapter adapter(std::move(ours), kHost, kPhone);
    // 1500 - 60 leaves segments of 1440 payload bytes.
    adapter.set_tcp_mss(segment_payload_limit(1500));
    tunnel = std::move(adapter).start();
  }
  void TearDown() override {
    // The tunnel goes before its peer, and drain() comes last so that work left by either is run
    // before the fixture disappears.
    tunnel.reset();
    peer.reset();
    drain();
  }

  ReadWrite* phone_end = nullptr;
  std::optional<tools::phone::tunnel::LwipPhone> peer;
  std::shared_ptr<TunnelHandle> tunnel;
};

TEST_F(TunnelLwipPeer, TcpAndUdpEchoThroughTheSecondInterface) {
  Bytes sent(200000);
  // 11 is odd, so the pattern repeats only after 256 bytes and lost or swapped data shows up in
  // the comparison.
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 11);
  run([&]() -> asio::awaitable<void> {
    auto stream = co_await tunnel->connect_tcp(8000);
    auto reader = [&]() -> asio::awaitable<Bytes> {
      Bytes got;
      std::uint8_t buffer[4096];
      while (got.size() < sent.size()) {
        const std::size_t n = co_await stream->read_some(buffer);
        if (n == 0) break;
        got.insert(got.end(), buffer, buffer + n);
      }
      co_return got;
    };
    using namespace asio::experimental::awaitable_operators;
    // Writing and reading run side by side: the echo comes back while data is still going out, and
    // a writer that had to finish first could stall once the buffers between the ends are full.
    const Bytes got = co_await (stream->write_all(sent) && reader());
    EXPECT_EQ(got, sent);

    auto udp = tunnel->bind_udp();
    co_await udp->send_to(as_bytes("ping"), 8001);
    const Datagram echo = co_await udp->receive();
    EXPECT_EQ(as_text(echo.payload), "ping");
    EXPECT_EQ(echo.peer_port, 8001);
  }());
}

TEST_F(TunnelLwipPeer, ClosedPortIsRefused) {
  try {
    // Nothing listens on 8002. The peer's reset arrives while connecting, which io_error() turns
    // into ECONNREFUSED rather than ECONNRESET.
    run(tunnel->connect_tcp(8002));
    FAIL() << "connected to a closed port";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.io_error(), std::error_code(ECONNREFUSED, std::system_category()));
  }
}

TEST_F(TunnelLwipPeer, RsdProviderOpensStreamsToThePeersPorts) {
  TunnelRsdProvider provider(tunnel);
  run([&]() -> asio::awaitable<void> {
    ReadWritePtr stream = co_await provider.connect_to_service_port(8000);
    co_await stream->write_all(as_bytes("rsd"));
    std::uint8_t echo[3];
    // Reads exactly three bytes, since the echo may arrive in pieces.
    co_await read_exact_into(*stream, echo);
    EXPECT_EQ(as_text(echo), "rsd");
  }());
  try {
    run(provider.connect_to_service_port(8002));
    FAIL() << "connected to a closed port";
  } catch (const PelorusError& e) {
    // The provider reports the same refusal as a Socket error.
    EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
  }
}

}  // namespace
}  // namespace pelorus::tunnel
