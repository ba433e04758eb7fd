#include "tools/phone/lockdown/device_channel.hpp"

#include <openssl/err.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "plist/codec.hpp"
#include "tools/phone/socket/ssl_relay.hpp"

namespace tools::phone::lockdown {

namespace plist = pelorus::plist;
using pelorus::append;
using pelorus::append_be32;
using pelorus::as_bytes;
using pelorus::Bytes;
using pelorus::ByteView;
using pelorus::load_be32;

DeviceChannel::DeviceChannel(int fd) : fd_(fd) { ::signal(SIGPIPE, SIG_IGN); }

DeviceChannel::~DeviceChannel() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  ::close(fd_);
}

bool DeviceChannel::accept_tls(const Pki& pki, const Cert& presented) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_security_level(ctx_, 0);
  SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
  SSL_CTX_use_certificate(ctx_, (presented ? presented : pki.device).get());
  SSL_CTX_use_PrivateKey(ctx_, pki.device_key.get());
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, [](int, X509_STORE_CTX*) { return 1; });
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  if (SSL_accept(ssl_) != 1) {
    ERR_clear_error();
    return false;
  }
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (peer) {
    client_certificate = der(Cert(peer, CertDeleter{}));
  }
  return true;
}

bool DeviceChannel::read_exact(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    long got = ssl_ ? SSL_read(ssl_, out, static_cast<int>(n)) : ::read(fd_, out, n);
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool DeviceChannel::write_all(ByteView data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    long put = ssl_ ? SSL_write(ssl_, p, static_cast<int>(n)) : ::write(fd_, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

void DeviceChannel::relay(int other, int stop) { socket::relay(fd_, ssl_, other, stop); }

std::optional<plist::Dictionary> DeviceChannel::read_frame() {
  std::uint8_t header[4];
  if (!read_exact(header, 4)) return std::nullopt;
  Bytes body(load_be32(header));
  if (!read_exact(body.data(), body.size())) return std::nullopt;
  return plist::dictionary_from_bytes(body);
}

void DeviceChannel::write_frame(const plist::Dictionary& d) {
  std::string xml = plist::to_xml(plist::Value(d));
  Bytes frame;
  append_be32(frame, static_cast<std::uint32_t>(xml.size()));
  append(frame, as_bytes(xml));
  write_all(frame);
}

}  // namespace tools::phone::lockdown
