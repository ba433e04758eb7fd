#include "lockdown/tls_stream.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"

namespace pelorus::lockdown {
namespace {

constexpr std::size_t kMaxRecordPlaintext = 16 * 1024;
// Room for several whole records in each direction of the BIO pair.
constexpr std::size_t kBioPairSize = 64 * 1024;

// The I/O errors a TLS session reports as Socket.
enum class TlsFailure { HandshakeFailed = 1, ProtocolError, ClosedDuringHandshake };

class TlsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int code) const override {
    switch (static_cast<TlsFailure>(code)) {
      case TlsFailure::HandshakeFailed:
        return "TLS handshake failed";
      case TlsFailure::ProtocolError:
        return "TLS session failed";
      case TlsFailure::ClosedDuringHandshake:
        return "peer closed the connection during the TLS handshake";
    }
    return "TLS error";
  }
};

std::error_code make_error(TlsFailure f) {
  static const TlsCategory category;
  return {static_cast<int>(f), category};
}

// OpenSSL's queued reasons, for the debug log; clears the queue.
std::string openssl_reasons() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    std::array<char, 256> buf{};
    ERR_error_string_n(e, buf.data(), buf.size());
    if (!out.empty()) out += "; ";
    out += buf.data();
  }
  return out;
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

X509Ptr certificate_from_der(const Bytes& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (!cert) {
    openssl_reasons();
    throw PelorusError(PelorusError::Kind::Tls, "invalid certificate");
  }
  return cert;
}

Bytes der_of(X509* cert) {
  int len = i2d_X509(cert, nullptr);
  if (len <= 0) return {};
  Bytes der(static_cast<std::size_t>(len));
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  return der;
}

}  // namespace

struct TlsClientConfig::Pin {
  Bytes device_certificate;
};

// Accepts the peer exactly when its end-entity certificate is the pinned one; the chain, the name
// and the validity period are not looked at. Handshake signatures are still checked by TLS itself
// with the presented certificate's key.
static int verify_pinned(X509_STORE_CTX* store, void* arg) {
  const auto* pin = static_cast<const Bytes*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf && der_of(leaf) == *pin) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  log().warn("device presented a certificate other than the one of the pairing record");
  return 0;
}

TlsClientConfig TlsClientConfig::create(const PairingFile& record) {
  TlsClientConfig config;
  config.pin_ = std::make_shared<Pin>(Pin{record.device_certificate});
  config.ctx_ = std::shared_ptr<SSL_CTX>(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  SSL_CTX* ctx = config.ctx_.get();
  if (!ctx) throw PelorusError(PelorusError::Kind::Tls, "cannot create TLS context");

  // Devices paired long ago hold SHA-1 signed, 1024-bit certificates; the device is pinned by its
  // exact certificate, so the library's key-size and digest floors add nothing here.
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);

  X509Ptr root = certificate_from_der(record.root_certificate);
  if (X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root.get()) != 1) {
    openssl_reasons();
    throw PelorusError(PelorusError::Kind::Tls, "root certificate rejected");
  }

  BioPtr key_bio(BIO_new_mem_buf(record.host_private_key.data(), static_cast<int>(record.host_private_key.size())));
  KeyPtr key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    openssl_reasons();
    throw PelorusError(PelorusError::Kind::PemParseFailed, "no private key in PEM text");
  }

  X509Ptr host = certificate_from_der(record.host_certificate);
  if (SSL_CTX_use_certificate(ctx, host.get()) != 1 || SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 ||
      SSL_CTX_check_private_key(ctx) != 1) {
    openssl_reasons();
    throw PelorusError(PelorusError::Kind::Tls, "host certificate and key do not fit");
  }

  // The client's chain is the host certificate alone; OpenSSL would otherwise add the root it
  // finds in the trust store.
  SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_pinned, &config.pin_->device_certificate);
  return config;
}

TlsStream::TlsStream(ReadWritePtr inner, TlsClientConfig config)
    : inner_(std::move(inner)), config_(std::move(config)) {
  ssl_ = SSL_new(config_.native());
  BIO* internal = nullptr;
  if (!ssl_ || BIO_new_bio_pair(&internal, kBioPairSize, &network_, kBioPairSize) != 1) {
    if (ssl_) SSL_free(ssl_);
    ssl_ = nullptr;
    throw PelorusError(PelorusError::Kind::Tls, "cannot create TLS session");
  }
  SSL_set_bio(ssl_, internal, internal);
  SSL_set_tlsext_host_name(ssl_, "Device");
  SSL_set_connect_state(ssl_);
}

TlsStream::~TlsStream() {
  if (ssl_) SSL_free(ssl_);
  if (network_) BIO_free(network_);
}

std::string TlsStream::debug() const { return "TlsStream { inner: " + inner_->debug() + " }"; }

asio::awaitable<std::unique_ptr<TlsStream>> TlsStream::connect(ReadWritePtr inner, const TlsClientConfig& config) {
  std::unique_ptr<TlsStream> stream(new TlsStream(std::move(inner), config));
  co_await stream->handshake();
  co_return stream;
}

asio::awaitable<void> TlsStream::handshake() {
  for (;;) {
    int r = SSL_do_handshake(ssl_);
    co_await drain_output();
    if (r == 1) co_return;
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ) {
      if (!co_await fill_input()) throw PelorusError::socket(make_error(TlsFailure::ClosedDuringHandshake));
      continue;
    }
    log().debug("TLS handshake failed: {}", openssl_reasons());
    throw PelorusError::socket(make_error(TlsFailure::HandshakeFailed));
  }
}

asio::awaitable<void> TlsStream::drain_output() {
  if (draining_) co_return;  // the coroutine already draining sends what was just queued too
  draining_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{draining_};
  std::array<std::uint8_t, 16 * 1024> chunk;
  for (;;) {
    int n = BIO_read(network_, chunk.data(), static_cast<int>(chunk.size()));
    if (n <= 0) break;
    co_await inner_->write_all(ByteView(chunk.data(), static_cast<std::size_t>(n)));
  }
  co_await inner_->flush();
}

asio::awaitable<bool> TlsStream::fill_input() {
  std::array<std::uint8_t, 16 * 1024> chunk;
  std::size_t room = BIO_ctrl_get_write_guarantee(network_);
  std::size_t n = co_await inner_->read_some(std::span(chunk.data(), std::min(room, chunk.size())));
  if (n == 0) {
    peer_closed_ = true;
    co_return false;
  }
  BIO_write(network_, chunk.data(), static_cast<int>(n));
  co_return true;
}

asio::awaitable<std::size_t> TlsStream::do_read_some(std::span<std::uint8_t> buffer) {
  if (buffer.empty()) co_return 0;
  for (;;) {
    int n = SSL_read(ssl_, buffer.data(), static_cast<int>(std::min(buffer.size(), kMaxRecordPlaintext)));
    if (n > 0) {
      if (BIO_ctrl_pending(network_) > 0) co_await drain_output();
      co_return static_cast<std::size_t>(n);
    }
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN) co_return 0;
    if (err == SSL_ERROR_WANT_READ) {
      if (BIO_ctrl_pending(network_) > 0) co_await drain_output();
      if (!co_await fill_input()) co_return 0;  // the peer closed without close_notify
      continue;
    }
    log().debug("TLS read failed: {}", openssl_reasons());
    throw PelorusError::socket(make_error(TlsFailure::ProtocolError));
  }
}

asio::awaitable<std::size_t> TlsStream::do_write_some(ByteView data) {
  if (data.empty()) co_return 0;
  for (;;) {
    int n = SSL_write(ssl_, data.data(), static_cast<int>(std::min(data.size(), kMaxRecordPlaintext)));
    if (n > 0) {
      co_await drain_output();
      co_return static_cast<std::size_t>(n);
    }
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_WANT_WRITE) {
      co_await drain_output();
      continue;
    }
    log().debug("TLS write failed: {}", openssl_reasons());
    throw PelorusError::socket(make_error(TlsFailure::ProtocolError));
  }
}

asio::awaitable<void> TlsStream::do_shutdown() {
  SSL_shutdown(ssl_);
  co_await drain_output();
  co_await inner_->shutdown();
}

void TlsStream::do_close() noexcept { inner_->close(); }

}  // namespace pelorus::lockdown
