// A TLS 1.2 PSK server made with OpenSSL's libssl, on its own thread over one end of a socket
// pair: the independent peer of our TLS-PSK client. After the handshake it echoes what it reads.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tools::phone::tunnel {

// A TLS 1.2-only server context offering `ciphers`, whose PSK callback finds `owner` as ex data 0.
SSL_CTX* psk_server_context(const std::string& ciphers, void* owner,
                            unsigned int (*callback)(SSL*, const char*, unsigned char*, unsigned int));

class OpensslPskServer {
 public:
  // `ciphers` in OpenSSL's naming ("PSK-AES128-CBC-SHA"); an empty hint sends no ServerKeyExchange.
  OpensslPskServer(std::vector<std::uint8_t> key, std::string ciphers, std::string identity_hint = "");

  ~OpensslPskServer();

  // The client's end; whoever takes it closes it (call release_client first).
  int client_fd() const { return client_fd_; }
  int release_client();

  // Waits for the server to finish (the client closed or the handshake failed).
  void join();
  // Empty when the handshake succeeded; OpenSSL's reason otherwise.
  std::string failure() const;
  bool handshake_done() const;
  std::string cipher() const;

 private:
  static unsigned int psk_callback(SSL* ssl, const char*, unsigned char* psk, unsigned int max_len);

  void close_client();

  void serve();

  std::vector<std::uint8_t> key_;
  int server_fd_ = -1;
  int client_fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string failure_;
  std::string cipher_;
  bool handshake_done_ = false;
};

}  // namespace tools::phone::tunnel
