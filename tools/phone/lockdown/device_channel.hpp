// A device's byte channel over a blocking socket: plain, or TLS as the device's server side once a
// lockdown session asks for it; property-list frames on top.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "plist/value.hpp"
#include "tools/phone/lockdown/pki.hpp"

namespace tools::phone::lockdown {

// What the device's TLS server offers.
struct TlsTerms {
  Cert presented;       // the device presents this one instead of its own
  int max_version = 0;  // the highest TLS version it speaks (TLS1_2_VERSION...); 0 for OpenSSL's highest
};

// Blocking byte channel over a socket, in TLS once `accept_tls` succeeded.
class DeviceChannel {
 public:
  // A peer that went away must fail the write, not end the program.
  explicit DeviceChannel(int fd);
  ~DeviceChannel();
  DeviceChannel(const DeviceChannel&) = delete;
  DeviceChannel& operator=(const DeviceChannel&) = delete;

  // The TLS server side with the device identity. The handshake is refused, with the reason in
  // `tls_refusal`, unless the client names the server "Device" and sends the pairing's host
  // certificate as its whole chain; that certificate is kept.
  bool accept_tls(const Pki& pki, const TlsTerms& terms = {});

  bool read_exact(std::uint8_t* out, std::size_t n);
  bool write_all(pelorus::ByteView data);

  // Carries bytes both ways between this channel and the descriptor `other` until either side
  // ends or `stop` becomes readable.
  void relay(int other, int stop);

  // One big-endian length-prefixed property-list frame; nothing at the end of the stream.
  std::optional<pelorus::plist::Dictionary> read_frame();
  void write_frame(const pelorus::plist::Dictionary& d);

  bool in_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  // The version the handshake settled on (TLS1_2_VERSION...), 0 before one.
  int tls_version() const;
  pelorus::Bytes client_certificate;
  std::string tls_refusal;

 private:
  int fd_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace tools::phone::lockdown
