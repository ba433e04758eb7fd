// The phone's tunnel listener: a TCP listener (loopback unless given) whose one
// connection gets a TLS 1.2 PSK handshake by OpenSSL's libssl, then the phone's half of the
// CDTunnel exchange, and from then on carries the phone stack's IP packets both ways: what the
// Mac sends goes to `packets` (a stream of back-to-back packets, e.g. a NetnsTun's), what comes
// from `packets` goes back to the Mac in TLS records cut wherever the reads fall.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/ip/address.hpp>
#include <nlohmann/json.hpp>

#include "tools/phone/socket/ssl_relay.hpp"

namespace tools::phone::tunnel {

class PhoneTunnelListener {
 public:
  // The suites a phone offers, in OpenSSL's naming.
  static constexpr const char* kCiphers = "PSK-AES256-CBC-SHA384:PSK-AES128-CBC-SHA";

  // `packets` is taken over, even when it throws; `answer` is the CDTunnel response body the phone
  // sends. It listens on the IPv4 or IPv6 `address` (with its scope, if any), loopback unless given.
  PhoneTunnelListener(int packets, nlohmann::json answer, std::string ciphers = kCiphers,
                      const asio::ip::address& address = asio::ip::address_v4::loopback());

  ~PhoneTunnelListener();

  std::uint16_t port() const { return port_; }

  // The pre-shared key the phone derived; a handshake waits up to 5 s for it.
  void set_key(std::vector<std::uint8_t> key);

  // IP packets that follow the CDTunnel response in the same TCP write, each in a record of its
  // own, as a phone's first packets may.
  void glue_to_answer(std::vector<std::uint8_t> packet);

  // Ends the connection the orderly way: a close_notify alert, then the TCP close.
  void close_with_notify();

  // Ends the connection (as a lost link would) and the thread.
  void stop();

  bool handshake_done() const;
  std::string cipher() const;
  // OpenSSL's reason or the phone's own complaint; empty while all went well.
  std::string failure() const;
  // The Mac's CDTunnel request body, once read.
  std::optional<nlohmann::json> request() const;
  std::size_t bytes_to_phone() const { return counts_.out_of_tls.load(); }
  std::size_t bytes_to_mac() const { return counts_.into_tls.load(); }

 private:
  void start(const std::string& ciphers, const asio::ip::address& address);

  // What the listener holds; the thread has ended or never started.
  void release();

  static unsigned int psk_callback(SSL* ssl, const char*, unsigned char* psk, unsigned int max_len);

  void fail(std::string why);

  // Waits for `fd` or the stop pipe; false once stopped or after the time limit.
  bool wait_readable(int fd, int timeout_ms);

  // One connection; once it has ended, the stack behind `packets` sees its stream end too.
  void serve();

  void serve_connection();

  // Reads exactly `n` bytes of application data.
  static bool read_exact(SSL* ssl, std::uint8_t* out, std::size_t n);

  // "CDTunnel", a big-endian u16 length, that many bytes of JSON; both ways.
  bool answer_tunnel(SSL* ssl);

  int packets_;
  nlohmann::json answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  int stop_read_ = -1;
  int stop_write_ = -1;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  std::atomic<int> connection_{-1};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> notify_{false};
  socket::RelayCounts counts_;
  mutable std::mutex mutex_;
  std::condition_variable key_cv_;
  std::vector<std::uint8_t> key_;
  std::optional<nlohmann::json> request_;
  std::vector<std::vector<std::uint8_t>> glued_;
  std::string cipher_;
  std::string failure_;
  bool handshake_done_ = false;
};

}  // namespace tools::phone::tunnel
