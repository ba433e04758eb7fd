// A TLS client session over another stream, for lockdown-style service connections.
#pragma once

#include <openssl/ssl.h>

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "core/read_write.hpp"
#include "lockdown/pairing_file.hpp"

namespace pelorus::lockdown {

// A TLS client configuration built from a pairing record: the host certificate and key as the
// client's identity, the record's root in the trust store, and the device pinned: the handshake
// accepts exactly the record's DeviceCertificate as the server's end-entity certificate.
class TlsClientConfig {
 public:
  // Tls for an unusable root certificate or a key that does not fit the host certificate,
  // PemParseFailed for a host key that is not PEM.
  static TlsClientConfig create(const PairingFile& record);

  SSL_CTX* native() const { return ctx_.get(); }

 private:
  struct Pin;
  std::shared_ptr<SSL_CTX> ctx_;
  std::shared_ptr<Pin> pin_;
};

// The TLS stream over `inner` after a completed handshake. Frames written to it travel inside TLS.
class TlsStream final : public ReadWrite {
 public:
  ~TlsStream() override;
  executor_type get_executor() override { return inner_->get_executor(); }
  std::string debug() const override;

  // Runs the client handshake with the server name "Device" (sent, not checked). A failed
  // handshake is Socket; `inner` is gone either way.
  static asio::awaitable<std::unique_ptr<TlsStream>> connect(ReadWritePtr inner, const TlsClientConfig& config);

 protected:
  asio::awaitable<std::size_t> do_read_some(std::span<std::uint8_t> buffer) override;
  asio::awaitable<std::size_t> do_write_some(ByteView data) override;
  asio::awaitable<void> do_shutdown() override;
  void do_close() noexcept override;

 private:
  TlsStream(ReadWritePtr inner, TlsClientConfig config);
  asio::awaitable<void> handshake();
  // Sends what TLS has queued for the peer.
  asio::awaitable<void> drain_output();
  // Feeds the next bytes from the peer to TLS; false at the end of the stream.
  asio::awaitable<bool> fill_input();

  ReadWritePtr inner_;
  TlsClientConfig config_;
  SSL* ssl_ = nullptr;
  BIO* network_ = nullptr;  // our end of the BIO pair
  bool draining_ = false;
  bool peer_closed_ = false;
};

}  // namespace pelorus::lockdown
