// TCP through the software tunnel the way a network-paired phone is reached: our lwIP stack and
// our TLS-PSK client on the device's worker, a TLS 1.2 PSK server (libssl's handshake, then its
// records opened and sealed with our record protection on several threads so that it is never the
// slowest part), a delay line for the round trip, then the kernel of a network namespace of our
// own behind a TUN device.
//
// The reference, measured in the same run over the same road: the kernel's own TCP in a second
// namespace, whose TUN device a worker of its own reads and writes directly into another TLS-PSK
// client of ours. Both cross the same hops (a stack, one TLS worker, the server, the delay line,
// the phone's kernel); the reference only swaps lwIP for the kernel.
//
// 1, 4 and 16 streams at once, upload and download, round trips of 0, 1 and 5 ms, both suites;
// printed as MB/s and as ratios, with our tunnel's own figures (packets its queue dropped, times
// the stack waited for room) and the phone kernel's retransmissions.
// Needs the rights to make a network namespace (root).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_ratio.hpp"
#include "core/streams.hpp"
#include "crypto/random.hpp"
#include "remote_pairing/tls_psk/handshake.hpp"
#include "remote_pairing/tls_psk/key_schedule.hpp"
#include "remote_pairing/tls_psk/record.hpp"
#include "remote_pairing/tls_psk/record_workers.hpp"
#include "tests/support/tunnel/netns_tun.hpp"
#include "tunnel/outbound_batch.hpp"
#include "tunnel/packet_framer.hpp"
#include "tunnel/software_tunnel.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace tls_psk = pelorus::remote_pairing::tls_psk;
using pelorus::remote_pairing::tls_psk::RecordWorkers;
using pelorus::remote_pairing::tls_psk::TlsPskStream;

constexpr std::size_t kChunk = 32 << 20;  // bytes per turn of each road, all its streams together
constexpr int kPairs = 8;                 // turns of each road per case
constexpr int kMtu = 16000;
constexpr std::uint16_t kPort = 7000;
constexpr std::size_t kBatch = 256 * 1024;  // the reference's packets per write, as the tunnel's
constexpr const char* kPhone = "fd5c:be::1";
constexpr const char* kHost = "fd5c:be::2";
const std::vector<std::uint8_t> kPsk(32, 0x42);

enum Direction { Upload = 0, Download = 1 };

const char* openssl_suite(int suite) { return suite == 0 ? "PSK-AES128-CBC-SHA" : "PSK-AES256-CBC-SHA384"; }
tls_psk::CipherSuite cipher_suite(int suite) {
  return suite == 0 ? tls_psk::CipherSuite::Aes128CbcSha : tls_psk::CipherSuite::Aes256CbcSha384;
}

// Bytes waiting in one direction of the delay line, each chunk with the time it may leave.
struct DelayQueue {
  std::deque<std::pair<Clock::time_point, std::vector<std::uint8_t>>> chunks;
  std::size_t at = 0;  // bytes of the front chunk already taken
  bool due(Clock::time_point now) const { return !chunks.empty() && chunks.front().first <= now; }
};

// The server's record keys: the master secret of libssl's session through our key schedule.
std::optional<tls_psk::KeyBlock> keys_of(SSL* ssl, int suite) {
  pelorus::Bytes master(48), client_random(32), server_random(32);
  const tls_psk::WipeOnExit wiped(master);
  if (SSL_SESSION_get_master_key(SSL_get_session(ssl), master.data(), master.size()) != master.size())
    return std::nullopt;
  SSL_get_client_random(ssl, client_random.data(), client_random.size());
  SSL_get_server_random(ssl, server_random.data(), server_random.size());
  return tls_psk::derive_key_block(master, client_random, server_random, cipher_suite(suite));
}

// One thread's record protection: opening the client's records, sealing the server's.
struct RecordCipher {
  explicit RecordCipher(const tls_psk::KeyBlock& keys)
      : opener(keys.client_mac_key, keys.client_write_key, keys.suite),
        sealer(keys.server_mac_key, keys.server_write_key, keys.suite) {}
  tls_psk::RecordOpener opener;
  tls_psk::RecordSealer sealer;
};

// The phone's TLS 1.2 PSK server on one end of a socket pair; its plaintext is the packet stream
// of the phone's TUN harness, each direction waiting half the round trip on the way. libssl makes
// the handshake; the records after it are opened and sealed with ours on several threads.
class TlsRelay {
 public:
  TlsRelay(int tls_fd, int packet_fd, int suite, std::chrono::microseconds round_trip)
      : tls_fd_(tls_fd), packet_fd_(packet_fd), suite_(suite), one_way_(round_trip / 2), workers_(4) {
    thread_ = std::thread([this] { serve(); });
  }
  ~TlsRelay() {
    stop_ = true;
    thread_.join();
    ::close(tls_fd_);
    ::close(packet_fd_);
  }
  // Why the server stopped relaying; empty while it relays.
  std::string failure() const {
    std::lock_guard lock(failure_mutex_);
    return failure_;
  }

 private:
  static unsigned int psk(SSL*, const char*, unsigned char* out, unsigned int max) {
    if (max < kPsk.size()) return 0;
    std::copy(kPsk.begin(), kPsk.end(), out);
    return static_cast<unsigned int>(kPsk.size());
  }

  void fail(std::string why) {
    std::lock_guard lock(failure_mutex_);
    failure_ = std::move(why);
  }

  void serve() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, openssl_suite(suite_));
    SSL_CTX_set_psk_server_callback(ctx, &TlsRelay::psk);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, tls_fd_);
    std::optional<tls_psk::KeyBlock> keys;
    if (SSL_accept(ssl) == 1) keys = keys_of(ssl, suite_);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    if (!keys) {
      fail("handshake failed");
      return;
    }
    for (std::size_t i = 0; i < workers_.participants(); ++i) ciphers_.emplace_back(*keys);
    relay();
  }

  // Moves bytes both ways until stopped: opened records into the queue towards the kernel,
  // packet bytes into the queue towards the client, each written once due.
  void relay() {
    for (int fd : {tls_fd_, packet_fd_}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    DelayQueue to_kernel, to_client;
    std::vector<std::uint8_t> buffer(1 << 18);
    while (!stop_ && failure().empty()) {
      const auto now = Clock::now();
      read_records(now, to_kernel);
      for (ssize_t n; (n = ::read(packet_fd_, buffer.data(), buffer.size())) > 0;)
        to_client.chunks.emplace_back(now + one_way_, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n));
      drain_to_kernel(to_kernel, now);
      seal_due(to_client, now);
      flush_out();
      wait(to_kernel, to_client);
    }
  }

  // Reads what the client sent and opens every whole record, several threads at once.
  void read_records(Clock::time_point now, DelayQueue& to_kernel) {
    for (;;) {
      if (in_.size() < in_end_ + (1 << 18)) in_.resize(in_end_ + (1 << 18));
      const ssize_t n = ::read(tls_fd_, in_.data() + in_end_, in_.size() - in_end_);
      if (n <= 0) break;
      in_end_ += static_cast<std::size_t>(n);
    }
    std::vector<std::size_t> starts;
    std::size_t at = 0;
    while (in_end_ - at >= 5) {
      const std::size_t length = 5 + ((std::size_t{in_[at + 3]} << 8) | in_[at + 4]);
      if (in_end_ - at < length) break;
      starts.push_back(at);
      at += length;
    }
    if (starts.empty()) return;
    std::vector<std::optional<pelorus::ByteView>> opened(starts.size());
    const std::size_t parts = std::min(starts.size(), ciphers_.size());
    const std::uint64_t seq = read_seq_;
    workers_.run(parts, [&](std::size_t part) {
      for (std::size_t i = part; i < starts.size(); i += parts) {
        std::uint8_t* record = in_.data() + starts[i];
        const std::size_t body = (std::size_t{record[3]} << 8) | record[4];
        pelorus::ByteView content;
        const std::span<std::uint8_t> protected_body(record + tls_psk::kRecordHeaderLength, body);
        if (!ciphers_[part].opener.open_in_place(seq + i, record[0], protected_body, content)) opened[i] = content;
      }
    });
    std::vector<std::uint8_t> plain;
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (!opened[i]) {
        fail("a record of the client did not open");
        return;
      }
      plain.insert(plain.end(), opened[i]->begin(), opened[i]->end());
    }
    read_seq_ += starts.size();
    std::memmove(in_.data(), in_.data() + at, in_end_ - at);
    in_end_ -= at;
    if (!plain.empty()) to_kernel.chunks.emplace_back(now + one_way_, std::move(plain));
  }

  void drain_to_kernel(DelayQueue& q, Clock::time_point now) {
    while (q.due(now)) {
      auto& chunk = q.chunks.front().second;
      const ssize_t w = ::write(packet_fd_, chunk.data() + q.at, chunk.size() - q.at);
      if (w <= 0) return;
      q.at += static_cast<std::size_t>(w);
      if (q.at == chunk.size()) {
        q.chunks.pop_front();
        q.at = 0;
      }
    }
  }

  // Seals what is due for the client, up to a batch, while the socket has taken the last one.
  void seal_due(DelayQueue& q, Clock::time_point now) {
    while (out_at_ == out_.size() && q.due(now)) {
      std::vector<std::pair<const std::uint8_t*, std::size_t>> pieces;
      std::size_t total = 0;
      while (q.due(now) && total < (1 << 18)) {
        auto& chunk = q.chunks.front().second;
        const std::size_t n = std::min<std::size_t>(16384, chunk.size() - q.at);
        pieces.emplace_back(chunk.data() + q.at, n);
        total += n;
        q.at += n;
        if (q.at == chunk.size()) {
          sealed_chunks_.push_back(std::move(chunk));  // kept until sealed
          q.chunks.pop_front();
          q.at = 0;
        }
      }
      // The records laid out with their headers; each body (IV, content, MAC, padding) sealed in place.
      const tls_psk::CipherSuite suite = cipher_suite(suite_);
      std::vector<std::span<std::uint8_t>> bodies;
      std::size_t size = 0;
      for (const auto& piece : pieces)
        size += tls_psk::kRecordHeaderLength + tls_psk::sealed_body_length(piece.second, suite);
      out_.clear();
      out_.reserve(size);
      for (const auto& piece : pieces) {
        const std::size_t body = tls_psk::sealed_body_length(piece.second, suite);
        tls_psk::append_record_header(out_, tls_psk::content_type::application_data, body);
        out_.resize(out_.size() + body);
        bodies.emplace_back(out_.data() + out_.size() - body, body);
      }
      out_at_ = 0;
      const std::size_t parts = std::min(pieces.size(), ciphers_.size());
      const std::uint64_t seq = write_seq_;
      workers_.run(parts, [&](std::size_t part) {
        for (std::size_t i = part; i < pieces.size(); i += parts) {
          pelorus::crypto::system_random().fill(bodies[i].first(tls_psk::kIvLength));
          std::memcpy(bodies[i].data() + tls_psk::kIvLength, pieces[i].first, pieces[i].second);
          ciphers_[part].sealer.seal_in_place(seq + i, tls_psk::content_type::application_data, bodies[i],
                                              pieces[i].second);
        }
      });
      write_seq_ += pieces.size();
      sealed_chunks_.clear();
      flush_out();
    }
  }

  void flush_out() {
    while (out_at_ < out_.size()) {
      const ssize_t w = ::write(tls_fd_, out_.data() + out_at_, out_.size() - out_at_);
      if (w <= 0) return;
      out_at_ += static_cast<std::size_t>(w);
    }
  }

  // Until a socket has bytes, a socket that holds up a due chunk has room, or the next chunk is
  // due (at most 1 ms, to see the stop flag).
  void wait(const DelayQueue& to_kernel, const DelayQueue& to_client) {
    const auto now = Clock::now();
    auto limit = now + std::chrono::milliseconds(1);
    for (const DelayQueue* q : {&to_kernel, &to_client})
      if (!q->chunks.empty() && !q->due(now)) limit = std::min(limit, q->chunks.front().first);
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(limit - now).count();
    const bool tls_out = out_at_ < out_.size() || to_client.due(now);
    pollfd fds[2] = {{tls_fd_, static_cast<short>(POLLIN | (tls_out ? POLLOUT : 0)), 0},
                     {packet_fd_, static_cast<short>(POLLIN | (to_kernel.due(now) ? POLLOUT : 0)), 0}};
    const timespec t{0, std::max<long>(left, 0)};
    ::ppoll(fds, 2, &t, nullptr);
  }

  int tls_fd_;
  int packet_fd_;
  int suite_;
  std::chrono::microseconds one_way_;
  RecordWorkers workers_;
  std::vector<RecordCipher> ciphers_;
  std::vector<std::uint8_t> in_;
  std::size_t in_end_ = 0;
  std::vector<std::uint8_t> out_;
  std::size_t out_at_ = 0;
  std::vector<std::vector<std::uint8_t>> sealed_chunks_;
  std::uint64_t read_seq_ = 1;   // the client's Finished was 0
  std::uint64_t write_seq_ = 1;  // and the server's
  std::string failure_;
  mutable std::mutex failure_mutex_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The road up to the phone's kernel: a TLS-PSK client of ours on an io_context thread of its
// own, the server, the delay line, the phone's namespace.
struct Road {
  Road(int suite, std::chrono::microseconds round_trip) : phone(kPhone, {}, kMtu) {
    if (!phone.available()) return;
    phone.set_slow_start_after_idle(false);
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

  template <class T>
  T on_worker(asio::awaitable<T> task) {
    return asio::co_spawn(io, std::move(task), asio::use_future).get();
  }

  pelorus::testing::NetnsTun phone;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::optional<TlsRelay> relay;
  std::thread worker;
  std::unique_ptr<TlsPskStream> tls;
};

// The senders of one road send only while the gate is open; the receivers always take what
// comes, counting it, so that a closed gate lets the road drain.
struct Gate {
  std::atomic<bool> open{false};
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> bytes{0};
  std::atomic<int> failed{0};
};

void pause_briefly() { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

int listener(pelorus::testing::NetnsTun& ns, const char* at, int backlog) {
  const int fd = ns.socket(AF_INET6, SOCK_STREAM);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(kPort);
  inet_pton(AF_INET6, at, &a.sin6_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, backlog);
  return fd;
}

// A kernel socket's loop until stopped: receives (counting) or sends while the gate is open.
void kernel_transfer(int fd, bool receive, Gate& gate) {
  std::vector<char> buffer(1 << 18, 'x');
  while (!gate.stop) {
    if (!receive && !gate.open) {
      pause_briefly();
      continue;
    }
    const ssize_t n =
        receive ? ::recv(fd, buffer.data(), buffer.size(), 0) : ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (!gate.stop) ++gate.failed;
      return;
    }
    if (receive) gate.bytes += static_cast<std::size_t>(n);
  }
}

// The phone's side: accepts `streams` connections and drains (upload) or fills (download) each.
class PhoneSide {
 public:
  PhoneSide(pelorus::testing::NetnsTun& phone, Direction direction, int streams, Gate& gate)
      : listener_(listener(phone, kPhone, streams)) {
    for (int i = 0; i < streams; ++i)
      threads_.emplace_back([this, direction, &gate] {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) return;
        {
          std::lock_guard lock(mutex_);
          connections_.push_back(fd);
        }
        kernel_transfer(fd, direction == Upload, gate);
      });
  }
  // Retransmitted segments of the phone's kernel, all its connections together.
  double retransmissions() {
    std::lock_guard lock(mutex_);
    double total = 0;
    for (int fd : connections_) {
      tcp_info info{};
      socklen_t length = sizeof info;
      if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0) total += info.tcpi_total_retrans;
    }
    return total;
  }
  ~PhoneSide() {
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : connections_) ::close(fd);
    ::close(listener_);
  }

 private:
  int listener_;
  std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<std::thread> threads_;
};

struct Case {
  std::chrono::microseconds round_trip;
  Direction direction;
  int suite;
  int streams;
};

Case case_of(const benchmark::State& state) {
  return {std::chrono::microseconds(state.range(0) * 1000), static_cast<Direction>(state.range(1)),
          static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
}

// One road's streams, its phone side and what moves them through a gate.
class Side {
 public:
  Side(const Case& c) : road(c.suite, c.round_trip) {}
  virtual ~Side() = default;

  // Whether the road came up and its streams are connected.
  bool available() const { return started; }
  // Why it did not.
  std::string reason() const {
    if (!road.phone.available()) return "no network namespace: " + road.phone.reason();
    return started ? "" : "the road did not come up";
  }

  // Seconds the road takes to move `bytes` with its gate open, starting once what was still
  // under way has arrived; nothing when a stream or the server failed.
  std::optional<double> window(std::size_t bytes) {
    for (std::size_t last = gate.bytes.load() + 1; last != gate.bytes.load();) {
      last = gate.bytes.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::size_t target = gate.bytes.load() + bytes;
    const auto start = Clock::now();
    gate.open = true;
    while (gate.bytes.load() < target) {
      if (gate.failed.load() != 0 || !road.relay->failure().empty()) {
        gate.open = false;
        return std::nullopt;
      }
      pause_briefly();
    }
    gate.open = false;
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
  std::string failure() const {
    if (!road.relay->failure().empty()) return "the server: " + road.relay->failure();
    return gate.failed.load() != 0 ? "a stream failed" : "";
  }

  Road road;
  Gate gate;
  std::optional<PhoneSide> phone;
  bool started = false;
};

// Ours: lwIP on the TLS-PSK stream, its streams on the road's worker.
class TunnelSide : public Side {
 public:
  explicit TunnelSide(const Case& c) : Side(c) {
    if (!road.phone.available() || !road.tls) return;
    phone.emplace(road.phone, c.direction, c.streams, gate);
    pelorus::tunnel::TunnelAdapter adapter(std::move(road.tls), kHost, kPhone);
    adapter.set_tcp_mss(pelorus::tunnel::segment_payload_limit(kMtu));
    tunnel = road.on_worker([&]() -> asio::awaitable<std::shared_ptr<pelorus::tunnel::TunnelHandle>> {
      co_return std::move(adapter).start();
    }());
    try {
      for (int i = 0; i < c.streams; ++i) {
        auto stream = road.on_worker([&]() -> asio::awaitable<std::shared_ptr<pelorus::ReadWrite>> {
          co_return co_await tunnel->connect_tcp(kPort);
        }());
        asio::co_spawn(road.io, transfer(stream, c.direction), asio::detached);
      }
      started = true;
    } catch (const std::exception&) {
    }
  }
  ~TunnelSide() override {
    gate.stop = true;
    if (!tunnel) return;
    road.on_worker([&]() -> asio::awaitable<int> {
      tunnel->close();
      co_return 0;
    }());
    phone.reset();
    road.on_worker([&]() -> asio::awaitable<int> {
      tunnel.reset();
      co_return 0;
    }());
    road.on_worker([]() -> asio::awaitable<int> { co_return 0; }());  // the streams' last turns
  }

  std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel;

 private:
  asio::awaitable<void> transfer(std::shared_ptr<pelorus::ReadWrite> stream, Direction direction) {
    pelorus::Bytes buffer(1 << 20, 'x');
    asio::steady_timer idle(co_await asio::this_coro::executor);
    try {
      while (!gate.stop) {
        if (direction == Download) {
          const std::size_t n = co_await stream->read_some(buffer);
          if (n == 0) throw pelorus::PelorusError::socket(pelorus::unexpected_eof());
          gate.bytes += n;
        } else if (gate.open) {
          co_await stream->write_all(buffer);
        } else {
          idle.expires_after(std::chrono::microseconds(200));
          co_await idle.async_wait(asio::use_awaitable);
        }
      }
    } catch (const std::exception&) {
      if (!gate.stop) ++gate.failed;
    }
  }
};

// The reference's packets: the host namespace's TUN device read into batches of records for the
// TLS stream, and the stream's bytes cut into packets written to the device, on the road's worker.
asio::awaitable<void> tun_to_tls(asio::posix::stream_descriptor& tun, TlsPskStream& tls) {
  pelorus::tunnel::OutboundBatch batch(&tls, kBatch);
  std::vector<std::uint8_t> packet(65536);
  try {
    for (;;) {
      co_await tun.async_wait(asio::posix::descriptor_base::wait_read, asio::use_awaitable);
      for (std::size_t queued = 0; queued < kBatch;) {
        const ssize_t n = ::read(tun.native_handle(), packet.data(), packet.size());
        if (n <= 0) break;
        batch.add(static_cast<std::size_t>(n), [&](std::size_t offset, std::size_t k, std::uint8_t* to) {
          std::memcpy(to, packet.data() + offset, k);
        });
        queued += static_cast<std::size_t>(n);
      }
      for (pelorus::Bytes b = batch.take(); !b.empty(); b = batch.take()) {
        co_await tls.write_records(b);
        batch.recycle(std::move(b));
      }
    }
  } catch (const std::exception&) {
  }
}

asio::awaitable<void> tls_to_tun(asio::posix::stream_descriptor& tun, TlsPskStream& tls) {
  pelorus::tunnel::PacketFramer framer;
  try {
    for (;;) {
      const std::size_t n = co_await tls.read_some(framer.room());
      if (n == 0) break;
      framer.commit(n);
      while (auto p = framer.next()) {
        [[maybe_unused]] const ssize_t w = ::write(tun.native_handle(), p->data(), p->size());
      }
    }
  } catch (const std::exception&) {
  }
}

// The reference: the kernel's TCP in a namespace of its own, its TUN device carried on the road.
class KernelSide : public Side {
 public:
  explicit KernelSide(const Case& c) : Side(c), host(kHost, {}, kMtu), tun(road.io) {
    if (!road.phone.available() || !road.tls || !host.available()) return;
    host.set_slow_start_after_idle(false);
    host.set_queue_length(8192);
    phone.emplace(road.phone, c.direction, c.streams, gate);
    tun.assign(host.release_tun_fd());
    tls = std::move(road.tls);
    asio::co_spawn(road.io, tun_to_tls(tun, *tls), asio::detached);
    asio::co_spawn(road.io, tls_to_tun(tun, *tls), asio::detached);
    for (int i = 0; i < c.streams; ++i) {
      const int fd = host.socket(AF_INET6, SOCK_STREAM);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(kPort);
      inet_pton(AF_INET6, kPhone, &a.sin6_addr);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ++gate.failed;
        ::close(fd);
        break;
      }
      fds.push_back(fd);
      threads.emplace_back([this, fd, download = c.direction == Download] { kernel_transfer(fd, download, gate); });
    }
    started = gate.failed.load() == 0;
  }
  ~KernelSide() override {
    gate.stop = true;
    for (int fd : fds) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : threads) t.join();
    for (int fd : fds) ::close(fd);
    phone.reset();
    if (!tls) return;
    road.on_worker([&]() -> asio::awaitable<int> {
      tls->close();
      tun.close();
      co_return 0;
    }());
    road.on_worker([]() -> asio::awaitable<int> { co_return 0; }());  // the carriers' last turns
  }

 private:
  pelorus::testing::NetnsTun host;
  asio::posix::stream_descriptor tun;
  std::unique_ptr<TlsPskStream> tls;
  std::vector<int> fds;
  std::vector<std::thread> threads;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Ours and the reference, both roads set up, take turns: each iteration moves kChunk bytes
// through ours, then through the reference, so that the load of the moment weighs on both; the
// iteration's time is ours, the ratio the median of the iterations' own.
void BM_SideBySide(benchmark::State& state) {
  const Case c = case_of(state);
  TunnelSide ours(c);
  KernelSide kernel(c);
  if (!ours.available()) return state.SkipWithError(("ours: " + ours.reason()).c_str());
  if (!kernel.available()) return state.SkipWithError(("the kernel's: " + kernel.reason()).c_str());
  std::vector<double> ratios, our_rates, kernel_rates;
  for (auto _ : state) {
    const auto our_time = ours.window(kChunk);
    const auto kernel_time = kernel.window(kChunk);
    if (!our_time || !kernel_time) {
      const std::string why = !our_time ? "ours: " + ours.failure() : "the kernel's: " + kernel.failure();
      return state.SkipWithError(why.c_str());
    }
    state.SetIterationTime(*our_time);
    ratios.push_back(*kernel_time / *our_time);
    our_rates.push_back(kChunk / *our_time / 1e6);
    kernel_rates.push_back(kChunk / *kernel_time / 1e6);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kChunk));
  state.counters["MBps"] = median(our_rates);
  state.counters["kernel_MBps"] = median(kernel_rates);
  state.counters["ratio"] = median(ratios);
  const pelorus::tunnel::TunnelFigures figures = ours.tunnel->figures();
  state.counters["queue_dropped"] = static_cast<double>(figures.outbound_dropped);
  state.counters["queue_waits"] = static_cast<double>(figures.outbound_waits);
  state.counters["phone_retrans"] = ours.phone->retransmissions();
}

void arguments(benchmark::internal::Benchmark* b) {
  for (int streams : {1, 4, 16})
    for (int suite : {0, 1})
      for (int rtt : {0, 1, 5})
        for (int direction : {Upload, Download}) b->Args({rtt, direction, suite, streams});
  b->ArgNames({"rtt_ms", "download", "suite", "streams"})->Unit(benchmark::kMillisecond)->UseManualTime();
  b->Iterations(kPairs);
}

BENCHMARK(BM_SideBySide)->Apply(arguments);

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // a road torn down under a writer must not end the program
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  for (int streams : {1, 4, 16})
    for (int suite : {0, 1})
      for (int rtt : {0, 1, 5})
        for (int direction : {Upload, Download}) {
          const std::string name = "BM_SideBySide/rtt_ms:" + std::to_string(rtt) +
                                   "/download:" + std::to_string(direction) + "/suite:" + std::to_string(suite) +
                                   "/streams:" + std::to_string(streams);
          const auto rate = reporter.counter(name, "MBps");
          const auto ratio = reporter.counter(name, "ratio");
          if (!rate || !ratio) continue;
          std::printf(
              "tunnel with TLS-PSK %s, %d ms, %2d stream%s, %s: %.0f MB/s, %.2f of the kernel's TCP on the same "
              "road; %.0f packets dropped by our queue\n",
              openssl_suite(suite), rtt, streams, streams == 1 ? " " : "s",
              direction == Upload ? "upload  " : "download", *rate, *ratio,
              reporter.counter(name, "queue_dropped").value_or(-1));
        }
  return 0;
}
