/*
 * Drives a started tunnel end to end against the Linux kernel's own TCP and UDP, which sit at the
 * far end of the tunnel's stream. The kernel-side servers make blocking calls on threads of their
 * own, while the tunnel's side runs as coroutines on an io context. Packets move only while that
 * context runs, so the coroutines poll atomic flags on a timer until a server thread has finished.
 * Where no kernel peer can be set up, the tests are skipped.
 */
#include "tunnel/software_tunnel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tunnel/lwip_stack.hpp"

namespace pelorus::tunnel {
namespace {

constexpr const char* kPhone = "fd5c:a11::1";
constexpr const char* kHost = "fd5c:a11::2";
// An address on the kernel's side that the tunnel is not told about, so packets from it must be
// dropped.
constexpr const char* kStranger = "fd5c:a11::3";

sockaddr_in6 address(const char* text, std::uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return a;
}

std::string text_of(const sockaddr_in6& a) {
  char buffer[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &a.sin6_addr, buffer, sizeof buffer);
  return buffer;
}

// Every KiB is the one before it with 1 added to each byte, so a lost, repeated or swapped block
// shows up: byte 0 is 0, and byte 1024 is 7168 + 1, which is 1 in eight bits. The sequence repeats
// after 256 KiB.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + (i >> 10));
  return out;
}

// The kernel in a namespace of the test's own is the phone: its sockets are the phone's services.
class TunnelKernelPeer : public pelorus::testing::AsyncTest {
 protected:
  void SetUp() override {
    if (!ns.available())
      GTEST_SKIP() << "no kernel peer here (" << ns.reason()
                   << "); TunnelLwipPeer stands in with a second lwIP interface";
    asio::local::stream_protocol::socket socket(io);
    socket.assign(asio::local::stream_protocol(), ns.release_stream_fd());
    TunnelAdapter adapter(std::make_unique<UnixStream>(std::move(socket)), kHost, kPhone);
    // An MTU of 1500 leaves 1440 bytes of payload per segment.
    adapter.set_tcp_mss(segment_payload_limit(1500));
    tunnel = std::move(adapter).start();
  }
  // The order keeps the joins from hanging: the promise frees servers that wait for the test's
  // end, and shutting the sockets down wakes threads still blocked in accept() or recvfrom(). This
  // also runs after a skipped SetUp(), with both lists empty.
  void TearDown() override {
    release.set_value();
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (int fd : fds) ::close(fd);
    for (auto& t : threads) t.join();
  }

  // The socket belongs to the fixture, which closes it in TearDown(); callers must not. A port of
  // a stream socket is listening on return, so a connect may follow at once.
  int kernel_socket(int type, const char* at, std::uint16_t port) {
    int fd = ns.socket(AF_INET6, type);
    EXPECT_GE(fd, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Limits accept() as well as the receive calls to five seconds, so a server whose client never
    // comes ends by itself.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in6 a = address(at, port);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) ::listen(fd, 4);
    fds.push_back(fd);
    return fd;
  }

  // Accepts one connection on a kernel listener and hands it to `serve` on a thread of its own;
  // the flag turns true once the connection is closed.
  std::shared_ptr<std::atomic<bool>> serve_one(int listener, std::function<void(int)> serve) {
    // Shared between the thread and the caller, so a test may ignore the returned flag.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The threads are joined in TearDown(), after the test body's locals are gone. A `serve` that
    // refers to such locals must therefore be waited for through the flag before the test returns.
    threads.emplace_back([listener, serve = std::move(serve), done] {
      sockaddr_in6 from{};
      socklen_t length = sizeof from;
      int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&from), &length);
      // A failed or timed-out accept skips `serve` but still sets the flag, so until() does not
      // wait forever.
      if (fd >= 0) {
        serve(fd);
        ::close(fd);
      }
      *done = true;
    });
    return done;
  }

  // Keeps the tunnel running (its packets flowing) until a kernel-side thread is done.
  static asio::awaitable<void> until(const std::atomic<bool>& flag) {
    asio::steady_timer tick(co_await asio::this_coro::executor);
    while (!flag) {
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }

  // Stops early at the end of the stream, and may return more than `n` bytes, since the last read
  // takes whatever fits the buffer. Asking for one byte more than is expected makes it read up to
  // the end.
  asio::awaitable<Bytes> read_all(ReadWrite& stream, std::size_t n) {
    Bytes got;
    std::uint8_t buffer[8192];
    while (got.size() < n) {
      const std::size_t k = co_await stream.read_some(buffer);
      if (k == 0) break;
      got.insert(got.end(), buffer, buffer + k);
    }
    co_return got;
  }

  // Declared before the tunnel and so destroyed after it: the tunnel's handle goes while its peer
  // still exists.
  pelorus::testing::NetnsTun ns{kPhone, {kStranger}};
  std::shared_ptr<TunnelHandle> tunnel;
  std::vector<int> fds;
  std::vector<std::thread> threads;
  std::promise<void> release;  // lets kernel-side servers that wait for the test's end finish
  // A shared future, so that several server threads could wait on it. It has to follow the promise
  // it is taken from.
  std::shared_future<void> released = release.get_future().share();
};

TEST_F(TunnelKernelPeer, TcpCarriesAMegabyteBothWaysFromTheTunnelsAddress) {
  const int listener = kernel_socket(SOCK_STREAM, kPhone, 7000);
  std::string peer_seen;
  auto served = serve_one(listener, [&](int fd) {
    sockaddr_in6 from{};
    socklen_t length = sizeof from;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&from), &length);
    peer_seen = text_of(from);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  });
  const Bytes sent = pattern(1 << 20);
  const Bytes echoed = run([&]() -> asio::awaitable<Bytes> {
    auto stream = co_await tunnel->connect_tcp(7000);
    using namespace asio::experimental::awaitable_operators;
    // Writing and reading run together because the server echoes as it receives: if nobody read
    // the echo, its send would block, it would stop receiving, and the write could stall with the
    // buffers full both ways.
    Bytes got = co_await (stream->write_all(sent) && read_all(*stream, sent.size()));
    co_await stream->shutdown();
    // Also orders the thread's write of peer_seen before the check below.
    co_await until(*served);  // the kernel saw our end of stream
    co_return got;
  }());
  EXPECT_EQ(echoed, sent);
  EXPECT_EQ(peer_seen, kHost);
}

// More than 64 KiB may wait unread, as far as the window allows: it is all read back, in order,
// and only then the end of the stream (a 16-bit count of the backlog once read as its end).
TEST_F(TunnelKernelPeer, ABacklogBeyond64KiBIsReadWholeBeforeTheEnd) {
  const Bytes sent = pattern(1 << 20);
  std::atomic<bool> backlog_ready{false};
  std::atomic<bool> all_acknowledged{false};
  auto served = serve_one(kernel_socket(SOCK_STREAM, kPhone, 7007), [&](int fd) {
    // Sends while the window takes it, then waits until our side acknowledged every byte (all
    // of it unread there); a smaller window gives up after a while and sends the rest after.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::size_t at = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (at < sent.size()) {
        // Does not block: when the window is full the call fails, and the loop tries again after a
        // short sleep until the deadline.
        const ssize_t n = ::send(fd, sent.data() + at, sent.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) at += static_cast<std::size_t>(n);
      } else {
        int unacknowledged = -1;
        // SIOCOUTQ gives the bytes the other side has not yet acknowledged; zero after the last
        // send means that all of them have arrived in our stack.
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0) {
          all_acknowledged = true;
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    backlog_ready = true;
    // Does nothing when the whole megabyte went out above. Otherwise it sends the rest with
    // blocking calls while the other side reads.
    for (ssize_t n; at < sent.size() && (n = ::send(fd, sent.data() + at, sent.size() - at, MSG_NOSIGNAL)) > 0;)
      at += static_cast<std::size_t>(n);
  });
  const Bytes got = run([&]() -> asio::awaitable<Bytes> {
    auto stream = co_await tunnel->connect_tcp(7007);
    // Reading starts only now, so that what the window allows has piled up unread.
    co_await until(backlog_ready);
    // The extra byte makes the read go on to the end of the stream, so surplus data would show in
    // the size as well.
    Bytes all = co_await read_all(*stream, sent.size() + 1);
    // The end of the stream came through the kernel; the flag orders the thread's last look at
    // `sent` before the test's locals go.
    co_await until(*served);
    co_return all;
  }());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  if (TCP_WND > 0xFFFF) {
    EXPECT_TRUE(all_acknowledged) << "the backlog never held the whole megabyte";
  }
}

// Eight uploads at once: their send buffers hold several times what the tunnel's outgoing queue
// may, so the queue fills. Our stack then waits for room instead of losing packets: every stream
// arrives whole and the kernel never saw a gap in one (a lost segment puts the ones after it out
// of order there).
TEST_F(TunnelKernelPeer, EightUploadsAtOnceFillTheQueueWithoutLosingAPacket) {
  constexpr std::size_t kStreams = 8;
  // 4 MiB for each of eight streams makes 32 MiB, against an outgoing queue of 4 MiB.
  const Bytes sent = pattern(4 << 20);
  std::vector<std::shared_ptr<std::atomic<bool>>> served;
  std::array<std::atomic<std::size_t>, kStreams> intact{};
  for (std::size_t i = 0; i < kStreams; ++i)
    served.push_back(
        serve_one(kernel_socket(SOCK_STREAM, kPhone, static_cast<std::uint16_t>(7010 + i)), [&, i](int fd) {
          std::vector<std::uint8_t> buffer(1 << 16);
          std::size_t at = 0;
          // The break skips the loop's increment, so `at` counts only the bytes that matched, and
          // a damaged stream ends with less than the full size. The length is tested first so that
          // memcmp() does not read past the end of `sent`.
          for (ssize_t n; (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0; at += static_cast<std::size_t>(n))
            if (at + static_cast<std::size_t>(n) > sent.size() || std::memcmp(buffer.data(), sent.data() + at, n) != 0)
              break;
          intact[i] = at;
        }));
  run(
      [&]() -> asio::awaitable<void> {
        // All connections are opened before the first upload starts, so that the uploads compete
        // for the queue.
        std::vector<ReadWritePtr> streams;
        for (std::size_t i = 0; i < kStreams; ++i)
          streams.push_back(co_await tunnel->connect_tcp(static_cast<std::uint16_t>(7010 + i)));
        auto upload = [&](ReadWrite& stream) -> asio::awaitable<void> {
          co_await stream.write_all(sent);
          co_await stream.shutdown();
        };
        std::atomic<std::size_t> done{0};
        // A failed upload counts as done too; what it did not deliver shows in `intact` below.
        for (auto& stream : streams) asio::co_spawn(executor(), upload(*stream), [&](std::exception_ptr) { ++done; });
        asio::steady_timer tick(co_await asio::this_coro::executor);
        auto all_served = [&] {
          return std::all_of(served.begin(), served.end(), [](const auto& flag) { return flag->load(); });
        };
        // The uploads and the flags refer to locals of this coroutine, so it must not return
        // before they have finished.
        while (done < kStreams || !all_served()) {
          tick.expires_after(std::chrono::milliseconds(1));
          co_await tick.async_wait(asio::use_awaitable);
        }
      }(),
      std::chrono::seconds(8));
  for (std::size_t i = 0; i < kStreams; ++i) EXPECT_EQ(intact[i], sent.size()) << "stream " << i;
  EXPECT_EQ(ns.tcp_counter("TCPOFOQueue"), 0) << "segments arrived after a gap";
  const TunnelFigures figures = tunnel->figures();
  EXPECT_EQ(figures.outbound_dropped, 0u) << figures.debug();
  EXPECT_GT(figures.outbound_waits, 0u) << "the queue never filled: " << figures.debug();
  // The limit of 4 MiB plus the 256 KiB kept for small packets, 4,456,448 bytes in all.
  EXPECT_LE(figures.outbound_peak, (4u << 20) + (256u << 10)) << figures.debug();
}

// Nothing listens on the port, so the kernel answers the SYN with a reset, which during a connect
// has to read as a refusal and not as ECONNRESET.
TEST_F(TunnelKernelPeer, ClosedPortIsRefused) {
  try {
    run(tunnel->connect_tcp(7001));
    FAIL() << "connected to a closed port";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
    EXPECT_EQ(e.io_error(), std::error_code(ECONNREFUSED, std::system_category()));
  }
}

TEST_F(TunnelKernelPeer, PeerCloseReadsAsEndOfStreamAndResetAsConnectionReset) {
  serve_one(kernel_socket(SOCK_STREAM, kPhone, 7002), [](int fd) { ::send(fd, "bye", 3, 0); });
  serve_one(kernel_socket(SOCK_STREAM, kPhone, 7005), [](int fd) {
    // Waits for the client's byte, so the reset cannot come before the connection is established.
    char c;
    ::recv(fd, &c, 1, 0);
    // With a linger time of zero, the close() in serve_one() sends a reset instead of an orderly
    // end of stream.
    linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  });
  run([&]() -> asio::awaitable<void> {
    auto closing = co_await tunnel->connect_tcp(7002);
    // Asks for more than the three bytes sent, so it returns only because the stream ended, and
    // without an error.
    const Bytes got = co_await read_all(*closing, 100);
    EXPECT_EQ(as_text(got), "bye");

    auto resetting = co_await tunnel->connect_tcp(7005);
    co_await resetting->write_all(as_bytes("x"));
    try {
      co_await read_all(*resetting, 1);
      ADD_FAILURE() << "a reset connection read on";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.io_error(), std::error_code(ECONNRESET, std::system_category()));
    }
  }());
}

TEST_F(TunnelKernelPeer, ASilentPeerLeavesTheConnectToTheCallersTimeLimit) {
  // The SYN must go unanswered: a reset would end the connect with an error before the timer
  // fires.
  ns.set_blackhole(true);
  run([&]() -> asio::awaitable<void> {
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    using namespace asio::experimental::awaitable_operators;
    auto outcome = co_await (tunnel->connect_tcp(7003) || limit.async_wait(asio::use_awaitable));
    // Index 1 is the timer. Its completion cancels the connect, which must not take the tunnel
    // down with it.
    EXPECT_EQ(outcome.index(), 1u);
  }());
  EXPECT_TRUE(tunnel->running());
}

TEST_F(TunnelKernelPeer, ACancelledReadLosesNothingThatArrivesLater) {
  serve_one(kernel_socket(SOCK_STREAM, kPhone, 7006), [](int fd) {
    char c;
    if (::recv(fd, &c, 1, 0) == 1) ::send(fd, "late", 4, 0);
  });
  run([&]() -> asio::awaitable<void> {
    auto stream = co_await tunnel->connect_tcp(7006);
    asio::steady_timer limit(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
    std::uint8_t buffer[16];
    using namespace asio::experimental::awaitable_operators;
    // The server stays silent until it gets a byte, so the timer wins and the read is cancelled
    // while it waits.
    auto outcome = co_await (stream->read_some(buffer) || limit.async_wait(asio::use_awaitable));
    EXPECT_EQ(outcome.index(), 1u);
    // Makes the server answer. Had the cancelled read still been in place, it could have taken the
    // bytes into `buffer`, and the next read would miss them.
    co_await stream->write_all(as_bytes("g"));
    EXPECT_EQ(as_text(co_await read_all(*stream, 4)), "late");
  }());
}

TEST_F(TunnelKernelPeer, UdpTalksToThePeerAndDropsPacketsFromOtherAddresses) {
  const int service = kernel_socket(SOCK_DGRAM, kPhone, 9000);
  const int stranger = kernel_socket(SOCK_DGRAM, kStranger, 9001);
  auto udp = tunnel->bind_udp();
  char buffer[64];
  sockaddr_in6 from{};
  socklen_t length = sizeof from;
  ssize_t n = -1;
  // Set after the thread has filled n, from and buffer, so the test may read them once it has seen
  // the flag.
  std::atomic<bool> received{false};
  threads.emplace_back([&] {
    n = ::recvfrom(service, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    received = true;
  });
  run(
      [&]() -> asio::awaitable<void> {
        co_await udp->send_to(as_bytes("ping"), 9000);
        co_await until(received);
      }(),
      std::chrono::seconds(8));
  ASSERT_EQ(n, 4) << "packets to kernel " << ns.packets_to_kernel() << "; " << ns.ipv6_counters();
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(text_of(from), kHost);
  EXPECT_EQ(ntohs(from.sin6_port), udp->local_port());

  ::sendto(stranger, "spoof", 5, 0, reinterpret_cast<sockaddr*>(&from), length);
  ::sendto(service, "pong", 4, 0, reinterpret_cast<sockaddr*>(&from), length);
  // The stranger's datagram was sent first, so it would be returned here if the tunnel let it
  // through.
  const Datagram reply = run(udp->receive());
  EXPECT_EQ(as_text(reply.payload), "pong");
  EXPECT_EQ(reply.peer_port, 9000);
  // At least one, not exactly one: the kernel may send multicast traffic of its own, which is
  // dropped and counted too.
  EXPECT_GE(tunnel->figures().inbound_dropped, 1u);
}

// A datagram larger than the link arrives in fragments, which lwIP joins in the buffers they
// arrived in (rewriting their headers there): the datagram comes out whole.
TEST_F(TunnelKernelPeer, AFragmentedDatagramArrivesWhole) {
  const int service = kernel_socket(SOCK_DGRAM, kPhone, 9002);
  auto udp = tunnel->bind_udp();
  // On a 1500-byte link a fragment carries at most 1448 bytes, so 6000 bytes and the 8-byte UDP
  // header take five.
  const Bytes sent = pattern(6000);
  const sockaddr_in6 to = address(kHost, udp->local_port());
  // Both copies are sent before either is read, so the second is joined right behind the first and
  // shows that neither disturbed the other.
  for (int copy = 0; copy < 2; ++copy)
    ASSERT_EQ(::sendto(service, sent.data(), sent.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(sent.size()))
        << std::strerror(errno);
  for (int copy = 0; copy < 2; ++copy) {
    const Datagram got = run(udp->receive());
    EXPECT_EQ(got.peer_port, 9002);
    EXPECT_TRUE(got.payload == sent) << got.payload.size() << " bytes";
  }
}

TEST_F(TunnelKernelPeer, ALostLinkEndsTheTunnelAndItsConnections) {
  const int listener = kernel_socket(SOCK_STREAM, kPhone, 7004);
  // Keeps the connection open until TearDown(), so the read below can end only through the lost
  // link and not through a close by the peer.
  serve_one(listener, [this](int) { released.wait(); });
  run([&]() -> asio::awaitable<void> {
    auto stream = co_await tunnel->connect_tcp(7004);
    ns.cut_stream();
    try {
      co_await read_all(*stream, 1);
      ADD_FAILURE() << "read on after the link was lost";
    } catch (const PelorusError& e) {
      // The connection reports the tunnel's end as ECONNABORTED, while failure() keeps the
      // stream's own error.
      EXPECT_EQ(e.io_error(), std::error_code(ECONNABORTED, std::system_category()));
    }
  }());
  // stop() clears the flag and stores the reason under the same lock in which it fails the
  // connections, so both are settled once the read has thrown.
  EXPECT_FALSE(tunnel->running());
  ASSERT_TRUE(tunnel->failure().has_value());
  EXPECT_EQ(tunnel->failure()->kind(), PelorusError::Kind::Socket);
}

// A tunnel with a large MTU sends segments up to its limit (mtu − 60) when the peer offers as
// much, beyond the 1460 bytes lwIP was built with.
TEST(TunnelLargeSegments, SegmentsGrowToWhatTheTunnelAndThePeerAllow) {
  pelorus::testing::NetnsTun ns(kPhone, {}, 9000);
  if (!ns.available()) GTEST_SKIP() << "no kernel peer here (" << ns.reason() << ")";
  asio::io_context io;
  asio::local::stream_protocol::socket socket(io);
  socket.assign(asio::local::stream_protocol(), ns.release_stream_fd());
  TunnelAdapter adapter(std::make_unique<UnixStream>(std::move(socket)), kHost, kPhone);
  // Gives a payload of 8940 bytes.
  adapter.set_tcp_mss(segment_payload_limit(9000));
  auto tunnel = std::move(adapter).start();
  const int listener = ns.socket(AF_INET6, SOCK_STREAM);
  sockaddr_in6 a = address(kPhone, 7000);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::listen(listener, 1);
  std::atomic<std::size_t> total{0};
  std::thread sink([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(n);
    ::close(fd);
  });
  const Bytes data = pattern(1 << 20);
  pelorus::testing::run(io, [&]() -> asio::awaitable<void> {
    auto stream = co_await tunnel->connect_tcp(7000);
    co_await stream->write_all(data);
    co_await stream->shutdown();
    asio::steady_timer tick(co_await asio::this_coro::executor);
    // Keeps the context running until the kernel has taken every byte; packets still queued would
    // otherwise stay where they are.
    while (total < data.size()) {
      tick.expires_after(std::chrono::milliseconds(1));
      co_await tick.async_wait(asio::use_awaitable);
    }
  }());
  sink.join();
  ::close(listener);
  EXPECT_EQ(total, data.size());
  EXPECT_GT(ns.largest_packet_to_kernel(), 1500u);
  // A full segment of 8940 bytes with 40 bytes of IPv6 and 20 of TCP header comes to exactly 9000.
  EXPECT_LE(ns.largest_packet_to_kernel(), 9000u);
}

}  // namespace
}  // namespace pelorus::tunnel
