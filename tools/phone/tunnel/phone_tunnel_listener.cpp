/*
 * Accepts one TLS connection on a thread, answers its CDTunnel request and then relays packets
 * between it and the `packets_` descriptor. The owner steers the thread through atomics, a stop
 * pipe and a condition variable for the key; the thread reports back through fields under
 * `mutex_`. Descriptors shared with the owner are closed in release, after the join. The key may
 * arrive while a handshake is already waiting, but glued packets have to be given before the
 * answer is sent.
 */
#include "tools/phone/tunnel/phone_tunnel_listener.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "tools/phone/socket/send_all.hpp"
#include "tools/phone/socket/ssl_relay.hpp"
#include "tools/phone/tunnel/openssl_psk_server.hpp"

namespace tools::phone::tunnel {

PhoneTunnelListener::PhoneTunnelListener(int packets, nlohmann::json answer, std::string ciphers,
                                         const asio::ip::address& address)
    : packets_(packets), answer_(std::move(answer)) {
  try {
    start(ciphers, address);
  } catch (...) {
    // A throwing constructor gets no destructor call, so what start had opened, and `packets_`,
    // are closed here. The thread is the last thing start makes, so it is not running at this
    // point.
    release();
    throw;
  }
}

PhoneTunnelListener::~PhoneTunnelListener() {
  stop();
  release();
}

void PhoneTunnelListener::set_key(std::vector<std::uint8_t> key) {
  std::lock_guard lock(mutex_);
  key_ = std::move(key);
  key_cv_.notify_all();
}

void PhoneTunnelListener::glue_to_answer(std::vector<std::uint8_t> packet) {
  std::lock_guard lock(mutex_);
  glued_.push_back(std::move(packet));
}

void PhoneTunnelListener::close_with_notify() {
  // Set before the stop byte is written, so that the thread sees it when it wakes from the relay.
  notify_ = true;
  if (stopped_.exchange(true)) return;
  const char byte = 1;
  // Unlike stop, this leaves the connection's socket open, because the close_notify alert still
  // has to go out over it.
  [[maybe_unused]] ssize_t n = ::write(stop_write_, &byte, 1);
  if (thread_.joinable()) thread_.join();
}

void PhoneTunnelListener::stop() {
  // The exchange lets one caller do the stopping; a later stop or close_with_notify returns at
  // once.
  if (stopped_.exchange(true)) return;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_write_, &byte, 1);
  {
    // Taking the mutex keeps the wake-up from falling between the check of `stopped_` in
    // psk_callback and its wait.
    std::lock_guard lock(mutex_);
    key_cv_.notify_all();
  }
  // Shutting the socket down, not closing it, unblocks SSL calls while the descriptor number stays
  // reserved for the thread, which closes it itself.
  const int fd = connection_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  // The thread may be stuck handing a packet to a stack that no longer reads.
  if (packets_ >= 0) ::shutdown(packets_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

bool PhoneTunnelListener::handshake_done() const {
  std::lock_guard lock(mutex_);
  return handshake_done_;
}

std::string PhoneTunnelListener::cipher() const {
  std::lock_guard lock(mutex_);
  return cipher_;
}

std::string PhoneTunnelListener::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::optional<nlohmann::json> PhoneTunnelListener::request() const {
  std::lock_guard lock(mutex_);
  return request_;
}

void PhoneTunnelListener::start(const std::string& ciphers, const asio::ip::address& address) {
  ::signal(SIGPIPE, SIG_IGN);
  // Port 0 lets the kernel pick a free port, which getsockname then writes back into `bound`.
  asio::ip::tcp::endpoint bound(address, 0);
  // Starts as the room available and comes back as the length of the address, to which resize then
  // sets the endpoint.
  socklen_t length = static_cast<socklen_t>(bound.capacity());
  listener_ = ::socket(bound.data()->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 || ::bind(listener_, bound.data(), static_cast<socklen_t>(bound.size())) != 0 ||
      ::listen(listener_, 1) != 0 || ::getsockname(listener_, bound.data(), &length) != 0)
    throw std::runtime_error("phone tunnel listener: cannot listen on " + address.to_string() + ": " +
                             std::strerror(errno));
  bound.resize(length);
  port_ = bound.port();
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("phone tunnel listener: pipe");
  stop_read_ = stop[0];
  stop_write_ = stop[1];
  ctx_ = psk_server_context(ciphers, this, &PhoneTunnelListener::psk_callback);
  thread_ = std::thread([this] { serve(); });
}

void PhoneTunnelListener::release() {
  for (const int fd : {listener_, stop_read_, stop_write_, packets_})
    if (fd >= 0) ::close(fd);
  // SSL_CTX_free accepts null, as when start failed before making the context.
  SSL_CTX_free(ctx_);
}

unsigned int PhoneTunnelListener::psk_callback(SSL* ssl, const char*, unsigned char* psk, unsigned int max_len) {
  auto* self = static_cast<PhoneTunnelListener*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
  std::unique_lock lock(self->mutex_);
  // The wait gives up the mutex, so set_key can get in meanwhile. It ends with a key, with a stop
  // or after 5 s; without a key the 0 below fails the handshake.
  self->key_cv_.wait_for(lock, std::chrono::seconds(5), [&] { return !self->key_.empty() || self->stopped_; });
  if (self->key_.empty() || self->key_.size() > max_len) return 0;
  std::memcpy(psk, self->key_.data(), self->key_.size());
  return static_cast<unsigned int>(self->key_.size());
}

void PhoneTunnelListener::fail(std::string why) {
  std::lock_guard lock(mutex_);
  // The first reason is kept, as later ones tend to be consequences of it. The mutex is not
  // recursive, so callers must not hold it.
  if (failure_.empty()) failure_ = std::move(why);
}

bool PhoneTunnelListener::wait_readable(int fd, int timeout_ms) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_, POLLIN, 0}};
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  // The stop pipe wins even when `fd` is ready too. Its byte is not read here, so a stop written
  // before the poll is still noticed.
  return !fds[1].revents && fds[0].revents;
}

void PhoneTunnelListener::serve() {
  serve_connection();
  // The descriptor stays open until release, since stop may still shut it down from another
  // thread.
  if (packets_ >= 0) ::shutdown(packets_, SHUT_RDWR);
}

void PhoneTunnelListener::serve_connection() {
  if (!wait_readable(listener_, 8000)) return;
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return fail("accept failed");
  // Published before `stopped_` is checked, while stop sets the flag before it reads
  // `connection_`. Whichever runs first, at least one side sees the other and shuts the socket
  // down.
  connection_ = fd;
  if (stopped_) ::shutdown(fd, SHUT_RDWR);
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    {
      std::lock_guard lock(mutex_);
      handshake_done_ = true;
      cipher_ = SSL_get_cipher_name(ssl);
    }
    if (answer_tunnel(ssl)) socket::relay(fd, ssl, packets_, stop_read_, &counts_);
    // The alert needs a working socket, so it goes before the shutdown below.
    if (notify_) SSL_shutdown(ssl);
  } else {
    const unsigned long e = ERR_get_error();
    fail(e ? ERR_reason_error_string(e) : "handshake failed");
  }
  ERR_clear_error();
  SSL_free(ssl);
  connection_ = -1;
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

bool PhoneTunnelListener::read_exact(SSL* ssl, std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // SSL_read may return less than asked, as when the data spans records, so it is repeated until
    // `n` reaches zero.
    const int got = SSL_read(ssl, out, static_cast<int>(n));
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool PhoneTunnelListener::answer_tunnel(SSL* ssl) {
  std::uint8_t head[10];
  if (!read_exact(ssl, head, sizeof head)) {
    fail("no CDTunnel request");
    return false;
  }
  if (std::memcmp(head, "CDTunnel", 8) != 0) {
    fail("CDTunnel request without its magic");
    return false;
  }
  // The high byte comes first: 0x01 and 0x2C give 256 + 44 = 300 bytes of JSON.
  std::vector<std::uint8_t> body((std::size_t{head[8]} << 8) | head[9]);
  if (!read_exact(ssl, body.data(), body.size())) {
    fail("CDTunnel request cut short");
    return false;
  }
  // With exceptions switched off, bad JSON yields a discarded value, which is tested next.
  nlohmann::json parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) {
    fail("CDTunnel request is not JSON");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    request_ = parsed;
  }
  const std::string text = answer_.dump();
  std::vector<std::uint8_t> reply{'C', 'D', 'T', 'u', 'n', 'n', 'e', 'l'};
  reply.push_back(static_cast<std::uint8_t>(text.size() >> 8));
  reply.push_back(static_cast<std::uint8_t>(text.size() & 0xFF));
  reply.insert(reply.end(), text.begin(), text.end());
  std::vector<std::vector<std::uint8_t>> glued;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the mutex is not held during the writes; a packet glued after this is not
    // sent.
    glued = glued_;
  }
  if (glued.empty())
    return SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) == static_cast<int>(reply.size());
  // The records go to memory first and then out in one send.
  BIO* socket = SSL_get_wbio(ssl);
  // SSL_set0_wbio drops the SSL's write reference to the socket BIO, and putting the BIO back
  // takes one over. This extra reference is the one handed back.
  BIO_up_ref(socket);
  BIO* memory = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl, memory);
  bool ok = SSL_write(ssl, reply.data(), static_cast<int>(reply.size())) == static_cast<int>(reply.size());
  for (const auto& packet : glued)
    ok = ok && SSL_write(ssl, packet.data(), static_cast<int>(packet.size())) == static_cast<int>(packet.size());
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  ok = ok &&
       socket::send_all(SSL_get_fd(ssl), reinterpret_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
  // Replacing the memory BIO frees it, and `data` points into it, so this has to follow the send.
  SSL_set0_wbio(ssl, socket);
  return ok;
}

}  // namespace tools::phone::tunnel
