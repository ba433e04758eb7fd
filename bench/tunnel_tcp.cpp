// TCP through the software tunnel the way a network-paired phone is reached: our lwIP stack, our
// TLS-PSK client, a TLS 1.2 PSK server made with OpenSSL's libssl, a delay line for the round
// trip, then the kernel of a network namespace of our own behind a TUN device. The reference,
// measured in the same run over the very same road: the kernel's own TCP in a second namespace,
// its packets carried from that namespace's TUN device into our TLS-PSK client. Upload and
// download, at round trips of 0, 1 and 5 ms, both suites; printed as MB/s and as ratios, with the
// CPU time our worker thread spends per byte.
// Needs the rights to make a network namespace (root).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.hpp"
#include "core/streams.hpp"
#include "remote_pairing/tls_psk/handshake.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tunnel/software_tunnel.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using pelorus::remote_pairing::tls_psk::CipherSuite;

constexpr std::size_t kChunk = 16 << 20;  // bytes per iteration
constexpr int kMtu = 16000;
constexpr std::uint16_t kPort = 7000;
constexpr const char* kPhone = "fd5c:be::1";
constexpr const char* kHost = "fd5c:be::2";
const std::vector<std::uint8_t> kPsk(32, 0x42);

enum Direction { Upload = 0, Download = 1 };

const char* openssl_suite(int suite) { return suite == 0 ? "PSK-AES128-CBC-SHA" : "PSK-AES256-CBC-SHA384"; }

// Bytes waiting in one direction of the delay line, each chunk with the time it may leave.
struct DelayQueue {
  std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> chunks;
  std::size_t at = 0;  // bytes of the front chunk already written
  bool due(Clock::time_point now) const { return !chunks.empty() && chunks.front().first <= now; }
};

// A TLS 1.2 PSK server on one end of a socket pair whose plaintext is the packet stream of a
// TUN harness; each direction waits half the round trip on the way.
class TlsRelay {
 public:
  TlsRelay(int tls_fd, int packet_fd, int suite, std::chrono::microseconds round_trip)
      : tls_fd_(tls_fd), packet_fd_(packet_fd), one_way_(round_trip / 2) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, openssl_suite(suite));
    SSL_CTX_set_psk_server_callback(ctx_, &TlsRelay::psk);
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsRelay() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
    ::close(tls_fd_);
    ::close(packet_fd_);
  }

 private:
  static unsigned int psk(SSL*, const char*, unsigned char* out, unsigned int max) {
    if (max < kPsk.size()) return 0;
    std::copy(kPsk.begin(), kPsk.end(), out);
    return static_cast<unsigned int>(kPsk.size());
  }

  void serve() {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, tls_fd_);
    if (SSL_accept(ssl) == 1) relay(ssl);
    SSL_free(ssl);
  }

  // Moves bytes both ways until stopped: SSL_read into the queue towards the kernel, packet
  // bytes into the queue towards the client, each written once due.
  void relay(SSL* ssl) {
    for (int fd : {tls_fd_, packet_fd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    DelayQueue to_kernel, to_client;
    std::vector<std::uint8_t> buffer(1 << 16);
    while (!stop_) {
      const auto now = Clock::now();
      for (;;) {  // decrypted bytes, as many as there are
        const int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
        if (n <= 0) break;
        to_kernel.chunks.emplace_back(now + one_way_, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
      }
      ERR_clear_error();
      for (ssize_t n; (n = ::read(packet_fd_, buffer.data(), buffer.size())) > 0;)
        to_client.chunks.emplace_back(now + one_way_, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
      drain(to_kernel, now, [&](const std::uint8_t* p, std::size_t n) { return ::write(packet_fd_, p, n); });
      drain(to_client, now, [&](const std::uint8_t* p, std::size_t n) {
        const int w = SSL_write(ssl, p, static_cast<int>(n));
        ERR_clear_error();
        return w > 0 ? w : -1;
      });
      wait(ssl, to_kernel, to_client);
    }
  }

  template <class Write>
  static void drain(DelayQueue& q, Clock::time_point now, Write write) {
    while (q.due(now)) {
      auto& chunk = q.chunks.front().second;
      const auto w = write(chunk.data() + q.at, chunk.size() - q.at);
      if (w <= 0) return;
      q.at += static_cast<std::size_t>(w);
      if (q.at == chunk.size()) {
        q.chunks.pop_front();
        q.at = 0;
      }
    }
  }

  // Until a socket has bytes, a socket that held up a due chunk has room, or the next chunk is
  // due (at most 1 ms, to see the stop flag).
  void wait(SSL* ssl, const DelayQueue& to_kernel, const DelayQueue& to_client) {
    if (SSL_pending(ssl) > 0) return;
    const auto now = Clock::now();
    auto limit = now + std::chrono::milliseconds(1);
    for (const DelayQueue* q : {&to_kernel, &to_client})
      if (!q->chunks.empty() && !q->due(now)) limit = std::min(limit, q->chunks.front().first);
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - now).count();
    pollfd fds[2] = {{tls_fd_, static_cast<short>(POLLIN | (to_client.due(now) ? POLLOUT : 0)), 0},
                     {packet_fd_, static_cast<short>(POLLIN | (to_kernel.due(now) ? POLLOUT : 0)), 0}};
    const timespec t{0, std::max<long>(left, 0)};
    ::ppoll(fds, 2, &t, nullptr);
  }

  int tls_fd_;
  int packet_fd_;
  std::chrono::microseconds one_way_;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The road up to the phone's kernel: our TLS-PSK client on an io_context thread of its own,
// the relay, the delay line, the phone's namespace.
struct Road {
  Road(int suite, std::chrono::microseconds round_trip) : phone(kPhone, {}, kMtu) {
    if (!phone.available()) return;
    int pair[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    relay.emplace(pair[0], phone.release_stream_fd(), suite, round_trip);
    asio::local::stream_protocol::socket socket(io);
    socket.assign(asio::local::stream_protocol(), pair[1]);
    auto handshake = pelorus::remote_pairing::tls_psk::tls_psk_handshake(
        std::make_unique<pelorus::UnixStream>(std::move(socket)), kPsk);
    auto done = asio::co_spawn(io, std::move(handshake), asio::use_future);
    worker = std::thread([this] { io.run(); });
    tls = done.get();
  }
  ~Road() {
    work.reset();
    io.stop();
    if (worker.joinable()) worker.join();
  }

  // CPU time the worker has used, in seconds: the cost of our stack (TLS-PSK, lwIP, copies)
  // apart from the harness's threads and the kernel.
  double worker_cpu() {
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(worker.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  template <class T>
  T on_worker(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }

  pelorus::testing::NetnsTun phone;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::optional<TlsRelay> relay;
  std::thread worker;
  std::unique_ptr<pelorus::remote_pairing::tls_psk::TlsPskStream> tls;
};

int phone_listener(pelorus::testing::NetnsTun& phone) {
  const int fd = phone.socket(AF_INET6, SOCK_STREAM);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(kPort);
  inet_pton(AF_INET6, kPhone, &a.sin6_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1);
  return fd;
}

// The phone's side of one connection: drains (upload) or fills (download) until stopped.
class PhoneSide {
 public:
  PhoneSide(pelorus::testing::NetnsTun& phone, Direction direction) : listener_(phone_listener(phone)) {
    thread_ = std::thread([this, direction] {
      const int fd = ::accept(listener_, nullptr, nullptr);
      connection_ = fd;
      std::vector<char> buffer(1 << 18, 'x');
      while (fd >= 0 && !stop_) {
        const ssize_t n = direction == Upload ? ::recv(fd, buffer.data(), buffer.size(), 0)
                                              : ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
      }
    });
  }
  // The phone kernel's view of the connection: retransmitted segments, congestion window
  // (segments) and smoothed round trip (µs), to tell a lossy or window-bound road apart.
  void add_counters(benchmark::State& state) const {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (connection_ < 0 || ::getsockopt(connection_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return;
    state.counters["phone_retrans"] = info.tcpi_total_retrans;
    state.counters["phone_cwnd"] = info.tcpi_snd_cwnd;
    state.counters["phone_rtt_us"] = info.tcpi_rtt;
  }
  ~PhoneSide() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    thread_.join();
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }

 private:
  int listener_;
  std::atomic<int> connection_{-1};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::chrono::microseconds round_trip_of(const benchmark::State& state) {
  return std::chrono::microseconds(state.range(0) * 1000);
}

// Bytes moved, and the worker's CPU time per byte since `cpu_before` (as nanoseconds).
void report(benchmark::State& state, Road& road, double cpu_before) {
  const auto bytes = static_cast<double>(state.iterations() * kChunk);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  if (bytes > 0) state.counters["worker_ns_per_byte"] = (road.worker_cpu() - cpu_before) * 1e9 / bytes;
}

// Our stack: lwIP on the TLS-PSK stream.
void BM_Tunnel(benchmark::State& state) {
  Road road(static_cast<int>(state.range(2)), round_trip_of(state));
  if (!road.phone.available()) return state.SkipWithError(("no network namespace: " + road.phone.reason()).c_str());
  const auto direction = static_cast<Direction>(state.range(1));
  PhoneSide phone(road.phone, direction);
  pelorus::tunnel::TunnelAdapter adapter(std::move(road.tls), kHost, kPhone);
  adapter.set_tcp_mss(pelorus::tunnel::segment_payload_limit(kMtu));
  auto tunnel = road.on_worker([&]() -> asio::awaitable<std::shared_ptr<pelorus::tunnel::TunnelHandle>> {
    co_return std::move(adapter).start();
  }());
  auto stream = road.on_worker(tunnel->connect_tcp(kPort));
  pelorus::Bytes data(kChunk, 'x');
  const double cpu_before = road.worker_cpu();
  for (auto _ : state) {
    road.on_worker([&]() -> asio::awaitable<int> {
      if (direction == Upload) {
        co_await stream->write_all(data);
      } else {
        co_await pelorus::read_exact_into(*stream, data);
      }
      co_return 0;
    }());
  }
  report(state, road, cpu_before);
  phone.add_counters(state);
  road.on_worker([&]() -> asio::awaitable<int> {
    stream.reset();
    tunnel.reset();
    co_return 0;
  }());
}

// The reference: the kernel's TCP in the host's own namespace, its packets carried between its
// TUN device and the same TLS-PSK client, both ways, on the same worker.
asio::awaitable<void> carry(std::shared_ptr<pelorus::ReadWrite> from, std::shared_ptr<pelorus::ReadWrite> to) {
  std::vector<std::uint8_t> buffer(1 << 16);
  try {
    for (;;) {
      const std::size_t n = co_await from->read_some(buffer);
      if (n == 0) break;
      co_await to->write_all(pelorus::ByteView(buffer.data(), n));
    }
  } catch (const pelorus::PelorusError&) {
  }
}

void BM_Kernel(benchmark::State& state) {
  Road road(static_cast<int>(state.range(2)), round_trip_of(state));
  if (!road.phone.available()) return state.SkipWithError(("no network namespace: " + road.phone.reason()).c_str());
  pelorus::testing::NetnsTun host(kHost, {}, kMtu);
  const auto direction = static_cast<Direction>(state.range(1));
  PhoneSide phone(road.phone, direction);
  asio::local::stream_protocol::socket socket(road.io);
  socket.assign(asio::local::stream_protocol(), host.release_stream_fd());
  auto packets = std::make_shared<pelorus::UnixStream>(std::move(socket));
  auto tls = std::shared_ptr<pelorus::ReadWrite>(std::move(road.tls));
  asio::co_spawn(road.io, carry(packets, tls), asio::detached);
  asio::co_spawn(road.io, carry(tls, packets), asio::detached);

  const int fd = host.socket(AF_INET6, SOCK_STREAM);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(kPort);
  inet_pton(AF_INET6, kPhone, &a.sin6_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return state.SkipWithError("kernel connect failed");
  std::vector<char> data(kChunk, 'x');
  const double cpu_before = road.worker_cpu();
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size();) {
      const ssize_t n = direction == Upload ? ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL)
                                            : ::recv(fd, data.data() + at, data.size() - at, 0);
      if (n <= 0) return state.SkipWithError("kernel transfer failed");
      at += static_cast<std::size_t>(n);
    }
  }
  report(state, road, cpu_before);
  phone.add_counters(state);
  ::close(fd);
  road.on_worker([&]() -> asio::awaitable<int> {
    tls->close();
    packets->close();
    co_return 0;
  }());
}

void arguments(benchmark::internal::Benchmark* b) {
  for (int suite : {0, 1})
    for (int rtt : {0, 1, 5})
      for (int direction : {Upload, Download}) b->Args({rtt, direction, suite});
  b->ArgNames({"rtt_ms", "download", "suite"})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
}

BENCHMARK(BM_Tunnel)->Apply(arguments);
BENCHMARK(BM_Kernel)->Apply(arguments);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a road torn down under a writer must not end the program
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  for (int suite : {0, 1})
    for (int rtt : {0, 1, 5})
      for (int direction : {Upload, Download}) {
        const std::string args = "rtt_ms:" + std::to_string(rtt) + "/download:" + std::to_string(direction) +
                                 "/suite:" + std::to_string(suite);
        const auto ours = reporter.time("BM_Tunnel/" + args);
        const auto ratio = reporter.ratio("BM_Kernel/" + args, "BM_Tunnel/" + args);
        if (!ours || !ratio) continue;
        std::printf("tunnel with TLS-PSK %s, %d ms, %s: %.0f MB/s, %.2f of the kernel's TCP on the same road\n",
                    openssl_suite(suite), rtt, direction == Upload ? "upload" : "download", kChunk / *ours / 1e3,
                    *ratio);
      }
  return 0;
}
