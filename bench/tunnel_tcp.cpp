// TCP throughput through the software tunnel (lwIP on our side, the kernel in a network namespace
// of our own on the far side of a TUN device) against plain kernel TCP on loopback, in the same
// run; printed as a ratio. Needs the rights to make a network namespace (root).

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/streams.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tunnel/software_tunnel.hpp"

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr const char* kPhone = "fd5c:be::1";
constexpr const char* kHost = "fd5c:be::2";

// Reads and discards everything from one accepted connection; `done` turns true at its end.
std::thread sink(int listener, std::atomic<bool>* done = nullptr) {
  return std::thread([listener, done] {
    int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 16);
    while (fd >= 0 && ::recv(fd, buffer.data(), buffer.size(), 0) > 0) {
    }
    if (fd >= 0) ::close(fd);
    if (done) *done = true;
  });
}

void BM_KernelLoopback(benchmark::State& state) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  socklen_t length = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  std::thread reader = sink(listener);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::vector<char> data(kChunk, 'x');
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = ::send(fd, data.data() + at, data.size() - at, 0);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
  ::close(fd);
  reader.join();
  ::close(listener);
}

void BM_Tunnel(benchmark::State& state) {
  pelorus::testing::NetnsTun ns(kPhone, {}, 16000);
  if (!ns.available()) {
    state.SkipWithError(("no network namespace: " + ns.reason()).c_str());
    return;
  }
  int listener = ns.socket(AF_INET6, SOCK_STREAM);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(7000);
  inet_pton(AF_INET6, kPhone, &a.sin6_addr);
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 1);
  std::atomic<bool> drained{false};
  std::thread reader = sink(listener, &drained);

  asio::io_context io;
  asio::local::stream_protocol::socket socket(io);
  socket.assign(asio::local::stream_protocol(), ns.release_stream_fd());
  pelorus::tunnel::TunnelAdapter adapter(std::make_unique<pelorus::UnixStream>(std::move(socket)), kHost, kPhone);
  adapter.set_tcp_mss(pelorus::tunnel::segment_payload_limit(16000));
  auto tunnel = std::move(adapter).start();

  pelorus::ReadWritePtr stream;
  auto drive = [&](asio::awaitable<void> work) {
    bool done = false;
    asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
      if (e) state.SkipWithError("tunnel I/O failed");
      done = true;
    });
    io.restart();
    while (!done) io.run_one();
  };
  drive([&]() -> asio::awaitable<void> { stream = co_await tunnel->connect_tcp(7000); }());
  const pelorus::Bytes data(kChunk, 'x');
  for (auto _ : state) {
    drive([&]() -> asio::awaitable<void> { co_await stream->write_all(data); }());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
  drive([&]() -> asio::awaitable<void> { co_await stream->shutdown(); }());
  while (!drained) io.run_one_for(std::chrono::milliseconds(10));  // until the kernel read our end
  stream.reset();
  tunnel.reset();
  ::close(listener);
  reader.join();
}

BENCHMARK(BM_KernelLoopback)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_Tunnel)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  if (const auto ratio = reporter.ratio("BM_KernelLoopback", "BM_Tunnel"))
    std::printf("tunnel TCP throughput ratio (tunnel / kernel loopback): %.3f\n", *ratio);
  return 0;
}
