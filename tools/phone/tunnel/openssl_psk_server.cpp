/*
 * Runs a blocking TLS 1.2 PSK server on a thread of its own and echoes application data until the
 * client closes. The constructor makes the socket pair and the context before it starts the
 * thread, which then works on the server end. Results pass to the caller through fields guarded by
 * the mutex. The destructor ends the thread first and frees what it used afterwards.
 */
#include "tools/phone/tunnel/openssl_psk_server.hpp"

#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tools::phone::tunnel {

// The caller owns the returned context and frees it with SSL_CTX_free; `owner` is stored as a bare
// pointer and must outlive the handshakes.
SSL_CTX* psk_server_context(const std::string& ciphers, void* owner,
                            unsigned int (*callback)(SSL*, const char*, unsigned char*, unsigned int)) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
  // Level 0 lifts OpenSSL's strength limits, so they drop no suite named in `ciphers`.
  SSL_CTX_set_security_level(ctx, 0);
  if (SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1) {
    SSL_CTX_free(ctx);
    throw std::runtime_error("cipher list");
  }
  SSL_CTX_set_ex_data(ctx, 0, owner);
  SSL_CTX_set_psk_server_callback(ctx, callback);
  return ctx;
}

OpensslPskServer::OpensslPskServer(std::vector<std::uint8_t> key, std::string ciphers, std::string identity_hint)
    : key_(std::move(key)) {
  ::signal(SIGPIPE, SIG_IGN);  // a peer that closed early must not end the test process
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  server_fd_ = fds[0];
  client_fd_ = fds[1];
  ctx_ = psk_server_context(ciphers, this, &OpensslPskServer::psk_callback);
  if (!identity_hint.empty()) SSL_CTX_use_psk_identity_hint(ctx_, identity_hint.c_str());
  thread_ = std::thread([this] { serve(); });
}

OpensslPskServer::~OpensslPskServer() {
  // Closing the client end gives the thread end of file, which lets the join return. After
  // release_client there is nothing to close here, so the join waits until the new owner closes
  // the descriptor or the handshake fails.
  close_client();
  if (thread_.joinable()) thread_.join();
  ::close(server_fd_);
  SSL_CTX_free(ctx_);
}

// Hands over ownership: with the member at -1, close_client leaves the descriptor alone.
int OpensslPskServer::release_client() {
  int fd = client_fd_;
  client_fd_ = -1;
  return fd;
}

void OpensslPskServer::join() {
  if (thread_.joinable()) thread_.join();
}

std::string OpensslPskServer::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

bool OpensslPskServer::handshake_done() const {
  std::lock_guard lock(mutex_);
  return handshake_done_;
}

std::string OpensslPskServer::cipher() const {
  std::lock_guard lock(mutex_);
  return cipher_;
}

unsigned int OpensslPskServer::psk_callback(SSL* ssl, const char*, unsigned char* psk, unsigned int max_len) {
  auto* self = static_cast<OpensslPskServer*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), 0));
  // Returning 0 tells OpenSSL there is no key, and the handshake fails.
  if (self->key_.size() > max_len) return 0;
  std::memcpy(psk, self->key_.data(), self->key_.size());
  return static_cast<unsigned int>(self->key_.size());
}

void OpensslPskServer::close_client() {
  if (client_fd_ >= 0) ::close(client_fd_);
  client_fd_ = -1;
}

void OpensslPskServer::serve() {
  SSL* ssl = SSL_new(ctx_);
  SSL_set_fd(ssl, server_fd_);
  if (SSL_accept(ssl) != 1) {
    std::lock_guard lock(mutex_);
    // The error queue belongs to the calling thread, so the reason has to be fetched here. It is
    // empty when the peer merely hung up, hence the fallback text.
    unsigned long e = ERR_get_error();
    failure_ = e ? ERR_reason_error_string(e) : "handshake failed";
    ERR_clear_error();
    SSL_free(ssl);
    ::shutdown(server_fd_, SHUT_RDWR);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    handshake_done_ = true;
    cipher_ = SSL_get_cipher_name(ssl);
  }
  std::vector<char> buffer(65536);
  for (;;) {
    int n = SSL_read(ssl, buffer.data(), static_cast<int>(buffer.size()));
    if (n <= 0) break;
    if (SSL_write(ssl, buffer.data(), n) != n) break;
  }
  ERR_clear_error();
  SSL_free(ssl);
  ::shutdown(server_fd_, SHUT_RDWR);
}

}  // namespace tools::phone::tunnel
