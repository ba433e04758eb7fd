/*
 * Exercises the ReadWrite contract over in-memory pipes, TCP on loopback and Unix sockets. The
 * pipe tests cover backpressure, end of stream, exact reads, refused concurrent reads,
 * cancellation and an end dropped on another thread. The socket tests run a small server coroutine
 * against a client made by the connect functions. Most tests start one side with spawn and drive
 * the other with run, so that both sides make progress on the same context.
 */
#include "core/read_write.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus {
namespace {

using Kind = PelorusError::Kind;
using testing::failure_of;

Bytes pattern(std::size_t n) {
  Bytes out(n);
  // Since i * 7 alone repeats every 256 bytes, the i / 251 term shifts later blocks: index 0 gives
  // 0, but index 256 gives 1792 + 1, which is 1 as a byte. Lost or reordered chunks therefore show
  // up in the comparison.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return out;
}

class PipeTest : public testing::AsyncTest {};

TEST_F(PipeTest, CarriesBytesBothWaysWithBackpressure) {
  // A capacity of 1000 against 50000 bytes means write_all can finish only if the reader keeps
  // draining the pipe.
  auto [a, b] = make_pipe_pair(executor(), 1000);
  Bytes big = pattern(50000);
  // The lambda captures nothing and takes its data as parameters, because parameters are kept in
  // the coroutine frame while a temporary lambda's captures would be gone after the first
  // suspension. The streams go in by reference and must outlive the coroutine.
  spawn([](ReadWrite& end, Bytes data) -> asio::awaitable<void> {
    co_await end.write_all(data);
    co_await end.shutdown();
  }(*a, big));
  Bytes got = run([](ReadWrite& end) -> asio::awaitable<Bytes> {
    Bytes out;
    // 777 does not divide 1000, so reads do not line up with the pipe's capacity.
    std::uint8_t buf[777];
    for (;;) {
      std::size_t n = co_await end.read_some(buf);
      if (n == 0) break;
      EXPECT_LE(n, 1000u);
      out.insert(out.end(), buf, buf + n);
    }
    co_return out;
  }(*b));
  EXPECT_EQ(got, big);

  // The first end has already shut down its writing direction; this shows that the opposite
  // direction still carries data.
  run([](ReadWrite& x, ReadWrite& y) -> asio::awaitable<void> {
    co_await y.write_all(as_bytes("back"));
    Bytes reply = co_await read_exact(x, 4);
    EXPECT_EQ(as_text(reply), "back");
    // Without gathering writes, a vectored write takes the first non-empty buffer.
    EXPECT_FALSE(y.is_write_vectored());
    // The empty first part is skipped and only "ab" is taken, so the result is 2 and not 4.
    const ByteView parts[] = {{}, as_bytes("ab"), as_bytes("cd")};
    EXPECT_EQ(co_await y.write_vectored(parts), 2u);
    EXPECT_EQ(as_text(co_await read_exact(x, 2)), "ab");
  }(*a, *b));
}

TEST_F(PipeTest, ClosingOneEndEndsTheOther) {
  auto [a, b] = make_pipe_pair(executor());
  run([](ReadWrite& x) -> asio::awaitable<void> { co_await x.write_all(as_bytes("tail")); }(*a));
  // Destroys the end without a shutdown, so the peer has to learn of it from the pipe.
  a.reset();
  run([](ReadWrite& y) -> asio::awaitable<void> {
    // Bytes written before the close still arrive, then the end of the stream.
    Bytes tail = co_await read_exact(y, 4);
    EXPECT_EQ(as_text(tail), "tail");
    std::uint8_t buf[4];
    EXPECT_EQ(co_await y.read_some(buf), 0u);
    auto e = co_await failure_of(y.write_all(as_bytes("x")));
    EXPECT_EQ(e->io_error(), std::errc::broken_pipe);
  }(*b));
}

TEST_F(PipeTest, ReadExactFailsOnEarlyEnd) {
  auto [a, b] = make_pipe_pair(executor());
  run([](ReadWrite& x, ReadWrite& y) -> asio::awaitable<void> {
    co_await x.write_all(as_bytes("abc"));
    co_await x.shutdown();
    // Three of the eight bytes arrive, then a read gives 0 with five still missing, which
    // read_exact turns into an error instead of a short result.
    auto e = co_await failure_of(read_exact(y, 8));
    EXPECT_EQ(e->kind(), Kind::Socket);
    EXPECT_EQ(e->debug(), "Socket(Kind(UnexpectedEof))");
  }(*a, *b));
}

TEST_F(PipeTest, LargeExactReadGrowsWithTheData) {
  auto [a, b] = make_pipe_pair(executor());
  // 3 MiB is above the 1 MiB eager limit, so read_exact takes its growing path and enlarges the
  // buffer in steps.
  Bytes data = pattern(3 << 20);
  spawn([](ReadWrite& x, Bytes d) -> asio::awaitable<void> { co_await x.write_all(d); }(*a, data));
  EXPECT_EQ(run(read_exact(*b, data.size())), data);
}

TEST_F(PipeTest, SecondConcurrentReadIsRefused) {
  auto [a, b] = make_pipe_pair(executor());
  // The pending read keeps a span over this array, so that read has to end before the test
  // returns.
  std::uint8_t first[4];
  spawn(
      [](ReadWrite& y, std::span<std::uint8_t> buf) -> asio::awaitable<void> { co_await y.read_some(buf); }(*b, first));
  run([](ReadWrite& x, ReadWrite& y) -> asio::awaitable<void> {
    std::uint8_t buf[4];
    // Refused by the busy mark before the pipe is reached, so the first read is left undisturbed.
    auto e = co_await failure_of(y.read_some(buf));
    EXPECT_EQ(e->kind(), Kind::InternalError);
    co_await x.write_all(as_bytes("done"));  // lets the first read finish
  }(*a, *b));
  drain();
}

TEST_F(PipeTest, CancelledReadFailsAndStreamStaysUsable) {
  auto [a, b] = make_pipe_pair(executor());
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  std::uint8_t buf[4];
  // The slot bound to the completion handler is the one the spawned coroutine listens to, so
  // emitting on the signal cancels the read inside it.
  asio::co_spawn(io, b->read_some(buf),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, std::size_t) { failure = e; }));
  // Runs the read until it waits on the empty pipe; the second poll, after the emit, lets the
  // failure reach the handler.
  io.poll();
  // Coroutines started with co_spawn react only to terminal cancellation by default.
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), PelorusError);
  // A read holds no write guard, and one cancelled while waiting has taken no bytes, so the next
  // read starts at the right place.
  EXPECT_TRUE(b->usable());
  run([](ReadWrite& x, ReadWrite& y) -> asio::awaitable<void> {
    co_await x.write_all(as_bytes("ok"));
    EXPECT_EQ(as_text(co_await read_exact(y, 2)), "ok");
  }(*a, *b));
}

TEST_F(PipeTest, CancelledWriteLeavesTheStreamUnusable) {
  // The pipe holds 4 bytes and the text has 20, so with no reader the write is sure to be waiting
  // when it is cancelled.
  auto [a, b] = make_pipe_pair(executor(), 4);
  asio::cancellation_signal cancel;
  std::exception_ptr failure;
  asio::co_spawn(io, a->write_all(as_bytes("more than four bytes")),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e) { failure = e; }));
  io.poll();
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(failure);
  EXPECT_FALSE(a->usable());
  // This error comes from the usability check, before the pipe is touched. The read below fails in
  // the same way, because a broken write closes off both directions.
  auto e = run(failure_of(a->write_all(as_bytes("x"))));
  EXPECT_EQ(e->io_error(), std::errc::not_connected);
  std::uint8_t buf[1];
  EXPECT_EQ(run(failure_of(a->read_some(buf)))->io_error(), std::errc::not_connected);
}

// An owner drops its end on another thread while the peer's end is in use on the pipe's thread, as
// a client and the phone's service it talks to do. The flag is relaxed on purpose: nothing but the
// pipe itself orders the drop against the peer's writes (ThreadSanitizer reports a close that is not).
TEST(PipeAcrossThreads, AnEndDroppedOnAnotherThreadEndsThePeersStream) {
  asio::io_context io;
  // Keeps io.run() from returning on the runner thread before the coroutine has been spawned.
  auto work = asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  auto [a, b] = make_pipe_pair(io.get_executor());
  std::atomic<bool> written = false;
  auto peer = [](ReadWrite& y, std::atomic<bool>& done) -> asio::awaitable<std::pair<std::size_t, std::error_code>> {
    co_await y.write_all(as_bytes("ping"));  // never read: the close drops it
    done.store(true, std::memory_order_relaxed);
    std::uint8_t buf[4];
    std::size_t n = co_await y.read_some(buf);
    auto e = co_await failure_of(y.write_all(as_bytes("x")));
    co_return std::pair{n, e->io_error()};
  };
  auto outcome = asio::co_spawn(io, peer(*b, written), asio::use_future);
  while (!written.load(std::memory_order_relaxed)) std::this_thread::yield();
  // Runs on the test's thread while the peer may be entering its read on the runner thread, so the
  // close may come before or during that read. Either order must give 0 bytes.
  a.reset();
  // Waits for the coroutine to end, since it still uses the second end and the flag. Only then is
  // the work guard released, which lets run() return and the join finish.
  auto [read, write_error] = outcome.get();
  work.reset();
  runner.join();
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(write_error, std::errc::broken_pipe);
}

class SocketTest : public testing::AsyncTest {};

TEST_F(SocketTest, TcpOverLoopback) {
  // Port 0 lets the system pick a free port, which is then read back for the client. The acceptor
  // listens from construction, so a connection made before async_accept runs is queued and not
  // refused.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto endpoint = acceptor.local_endpoint();
  spawn([](asio::ip::tcp::acceptor& acc) -> asio::awaitable<void> {
    TcpStream server(co_await acc.async_accept(asio::use_awaitable));
    Bytes request = co_await read_exact(server, 5);
    co_await server.write_all(request);
    co_await server.shutdown();
  }(acceptor));
  run([](asio::any_io_executor ex, asio::ip::tcp::endpoint peer) -> asio::awaitable<void> {
    auto client = co_await connect_tcp(ex, peer);
    EXPECT_NE(client->debug().find("TcpStream { local: 127.0.0.1:"), std::string::npos);
    EXPECT_TRUE(client->is_write_vectored());
    const ByteView parts[] = {as_bytes("he"), {}, as_bytes("llo")};
    std::size_t sent = co_await client->write_vectored(parts);
    // A gathering write may also stop short. The parts join up to "hello", so after 2 bytes, for
    // example, the rest is "llo".
    if (sent < 5) co_await client->write_all(as_bytes("hello").subspan(sent));
    co_await client->flush();
    EXPECT_EQ(as_text(co_await read_exact(*client, 5)), "hello");
    std::uint8_t buf[1];
    // The server shut down its writing direction after the echo, so the client reads the end of
    // the stream.
    EXPECT_EQ(co_await client->read_some(buf), 0u);
  }(executor(), endpoint));
}

TEST_F(SocketTest, TcpConnectRefusedIsSocket) {
  asio::ip::tcp::endpoint closed;
  {
    // Binding and then closing the acceptor yields a port that nobody listens on, which makes the
    // connection attempt fail with a refusal.
    asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed = probe.local_endpoint();
  }
  auto e = run(failure_of(connect_tcp(executor(), closed)));
  EXPECT_EQ(e->kind(), Kind::Socket);
  EXPECT_EQ(e->io_error(), std::errc::connection_refused);
  EXPECT_NE(e->debug().find("kind: ConnectionRefused"), std::string::npos);
}

TEST_F(SocketTest, UnixSocket) {
  // A writable array is needed, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/pelorus-unix-XXXXXX";
  std::filesystem::path dir = mkdtemp(dir_template);
  std::string path = (dir / "sock").string();
  asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(path));
  spawn([](asio::local::stream_protocol::acceptor& acc) -> asio::awaitable<void> {
    UnixStream server(co_await acc.async_accept(asio::use_awaitable));
    co_await server.write_all(as_bytes("ready"));
  }(acceptor));
  run([](asio::any_io_executor ex, std::string p) -> asio::awaitable<void> {
    auto client = co_await connect_unix(ex, p);
    EXPECT_EQ(as_text(co_await read_exact(*client, 5)), "ready");
  }(executor(), path));
  auto missing = run(failure_of(connect_unix(executor(), (dir / "absent").string())));
  EXPECT_EQ(missing->io_error(), std::errc::no_such_file_or_directory);
  // The path is 205 characters long, more than a Unix socket address can hold. The failure must
  // still arrive as a PelorusError and not as the socket library's own exception.
  auto too_long = run(failure_of(connect_unix(executor(), "/tmp/" + std::string(200, 'x'))));
  EXPECT_EQ(too_long->kind(), Kind::Socket);
  // Closing an acceptor does not delete its socket file, so the directory is removed with its
  // contents.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelorus
