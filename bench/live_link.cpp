// Live link throughput, phone to Mac: frames sent by a libssl phone client over loopback into our
// live link (TLS 1.2 PSK, AES-128-GCM) against the same client into a plain blocking OpenSSL
// TLS 1.2 PSK server with the same suite that reads the same frames, in the same run. Audio-sized
// frames measure frames per second, picture-sized ones bytes per second; printed as ratios.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "bench/bench_ratio.hpp"
#include "live/live_link.hpp"
#include "tests/support/live/fake_dnssd.hpp"
#include "tests/support/live/link_harness.hpp"
#include "tools/phone/orrin_app/live_phone.hpp"

namespace {

using tools::phone::orrin_app::LivePhone;
using tools::phone::orrin_app::PhoneBytes;
// Frames sent between two waits for the receiver. One benchmark iteration is one batch, so at the
// 65536-byte size it carries 64 × 65536 bytes, 4 MiB of payload.
constexpr int kBatch = 64;

// Frames the server has read so far.
class Tally {
 public:
  // Called on the receiving side while the benchmark's thread sits in waitFor, so the count
  // changes only under the lock.
  void add() {
    std::lock_guard guard(lock_);
    ++frames_;
    changed_.notify_all();
  }
  // The count is never reset, so `frames` is a running total rather than a batch size. Frames
  // counted before the call satisfy it at once; false means ten seconds passed without reaching
  // the total.
  bool waitFor(std::uint64_t frames) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(10), [&] { return frames_ >= frames; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t frames_ = 0;
};

// One phone sending picture frames; the server counts them into `tally`.
void run(benchmark::State& state, LivePhone& sender, Tally& tally) {
  const PhoneBytes payload(static_cast<std::size_t>(state.range(0)), 0x5a);
  std::uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) sender.sendFrame(0, payload);
    sent += kBatch;
    // Waiting inside the timed loop makes the time cover receipt and decryption, not just handing
    // bytes to the socket. The first iteration waits for 64 frames, the second for 128.
    if (!tally.waitFor(sent)) state.SkipWithError("frames did not arrive");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(sent));
  state.SetBytesProcessed(static_cast<std::int64_t>(sent * payload.size()));
}

void BM_LiveLink(benchmark::State& state) {
  valtric::live::testing::FakeDnsSd dnssd;
  Tally tally;
  std::mutex lock;
  std::condition_variable changed;
  bool connected = false;
  valtric::live::LiveLink::Callbacks callbacks;
  // Every message counts as one frame, whatever its kind or length.
  callbacks.onMessage = [&](valtric::live::LiveKind, valtric::live::Bytes) { tally.add(); };
  callbacks.onConnected = [&] {
    std::lock_guard guard(lock);
    connected = true;
    changed.notify_all();
  };
  // Declared after the tally, lock and flag that its callbacks capture by reference, so it is
  // destroyed before them.
  valtric::live::LiveLink link({"nearby", "nearby", "Mac", valtric::live::testing::testSecret}, callbacks,
                               valtric::live::systemLinkTime(), {0, 0, true}, dnssd);
  link.start();
  while (link.nearbyPort() == 0) std::this_thread::yield();
  LivePhone::Options options;
  options.key = valtric::live::testing::testKey();
  // Two connections to the same port: `control` says hello as 0 and `pictures` as 1, both with the
  // same session id, and each must read its own number back before frames are sent.
  LivePhone control("127.0.0.1", link.nearbyPort(), options), pictures("127.0.0.1", link.nearbyPort(), options);
  control.hello(0, valtric::live::testing::sessionId(1));
  pictures.hello(1, valtric::live::testing::sessionId(1));
  if (control.readByte() != 0 || pictures.readByte() != 1) return state.SkipWithError("no session");
  {
    // The flag covers the case where onConnected ran before this wait began; the notification
    // alone would be lost.
    std::unique_lock guard(lock);
    changed.wait(guard, [&] { return connected; });
  }
  run(state, pictures, tally);
}

// Gives the same key whatever identity the client names. Returning 0 tells OpenSSL there is no
// key, which fails the handshake.
unsigned int referenceKey(SSL*, const char*, unsigned char* psk, unsigned int max) {
  auto key = valtric::live::testing::testKey();
  if (max < key.size()) return 0;
  std::memcpy(psk, key.data(), key.size());
  return static_cast<unsigned int>(key.size());
}

// OpenSSL's own server reading the same hello and frames over one blocking connection.
class ReferenceServer {
 public:
  explicit ReferenceServer(Tally& tally) : tally_(tally) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    // The port was left at zero in the bind, so the system chose a free one; it is read back here
    // for the client.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    // Equal minimum and maximum pin the version, and the single suite below leaves nothing to
    // negotiate, so both sides of the ratio do the same cryptography.
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx_, "PSK-AES128-GCM-SHA256");
    SSL_CTX_set_psk_server_callback(ctx_, referenceKey);
    // Started last, because serve uses the listener and the context set up above.
    thread_ = std::thread([this] { serve(); });
  }
  ~ReferenceServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    // The thread must end before the listener is closed and the context freed, as serve uses both.
    thread_.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  std::uint16_t port = 0;

 private:
  // SSL_read returns at most one TLS record, 16384 bytes, so a 65536-byte payload takes at least
  // four passes. False means the stream ended or failed before `size` bytes came.
  bool read(SSL* ssl, unsigned char* into, std::size_t size) {
    for (std::size_t got = 0; got < size;) {
      int n = SSL_read(ssl, into + got, static_cast<int>(size - got));
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }
  void serve() {
    connection_ = ::accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, connection_);
    std::vector<unsigned char> buffer(1 << 22);
    unsigned char hello[17], header[4], answer = 1;
    if (SSL_accept(ssl) == 1 && read(ssl, hello, sizeof hello) && SSL_write(ssl, &answer, 1) == 1) {
      while (read(ssl, header, 4)) {
        // The length is 24 bits, high byte first, in the last three header bytes: 0, 4, 0 gives
        // 1024 and 1, 0, 0 gives 65536. It can exceed the 4 MiB buffer, hence the check before
        // reading.
        std::size_t length = (std::size_t{header[1]} << 16) | (std::size_t{header[2]} << 8) | header[3];
        if (length > buffer.size() || !read(ssl, buffer.data(), length)) break;
        tally_.add();
      }
    }
    SSL_free(ssl);
    ::close(connection_);
  }

  Tally& tally_;
  int listener_ = -1;
  int connection_ = -1;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
};

void BM_OpenSsl(benchmark::State& state) {
  Tally tally;
  // Outlives the server, whose thread counts into it until joined.
  ReferenceServer server(tally);
  LivePhone::Options options;
  options.key = valtric::live::testing::testKey();
  LivePhone pictures("127.0.0.1", server.port, options);
  pictures.hello(1, valtric::live::testing::sessionId(1));
  if (pictures.readByte() != 1) return state.SkipWithError("no reference session");
  run(state, pictures, tally);
  pictures.close();
}

// Real time, because much of the work runs on threads other than the benchmark's own.
BENCHMARK(BM_LiveLink)->Arg(1024)->Arg(65536)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_OpenSsl)->Arg(1024)->Arg(65536)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  // These must match the Arg sizes registered above, which form part of the benchmark names.
  for (const char* size : {"1024", "65536"}) {
    // Time per batch, so throughput ratio = their time / our time.
    const auto ratio = reporter.ratio(std::string("BM_OpenSsl/") + size, std::string("BM_LiveLink/") + size);
    if (!ratio) continue;
    std::printf("Live link throughput ratio (ours / OpenSSL TLS 1.2 PSK), %s-byte frames: %.2f (target 0.80)\n", size,
                *ratio);
  }
  return 0;
}
