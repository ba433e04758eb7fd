/*
 * Moves bytes over one descriptor, with plain read and write until `ssl_` is set and through
 * OpenSSL from then on, and builds length-prefixed property-list frames on top. During the
 * handshake two OpenSSL callbacks compare the client's server name and certificate with what the
 * pairing demands, and leave the reason for a refusal in `tls_refusal`. `ssl_` is set before the
 * handshake runs, so a caller should drop the channel when `accept_tls` returns false.
 */
#include "tools/phone/lockdown/device_channel.hpp"

#include <openssl/err.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>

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

// The channel owns `fd` from here on and closes it in the destructor. Ignoring SIGPIPE applies to
// the whole process, not just to this descriptor.
DeviceChannel::DeviceChannel(int fd) : fd_(fd) { ::signal(SIGPIPE, SIG_IGN); }

DeviceChannel::~DeviceChannel() {
  // SSL_set_fd does not hand the descriptor to OpenSSL, so freeing `ssl_` leaves it open and the
  // close below is the only one.
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  ::close(fd_);
}

namespace {

constexpr const char* kServerName = "Device";

// What one handshake is checked against, and what it found wrong.
struct Demands {
  Bytes host_certificate;
  std::string* refusal;
};

// Each call to SSL_get_ex_new_index allots a new slot, so the static keeps one index for both
// storing and looking up the demands.
int demandsIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

Demands& demandsOf(SSL* ssl) { return *static_cast<Demands*>(SSL_get_ex_data(ssl, demandsIndex())); }

// Compares exactly, case included, so "device" is refused. The name is null when the client sent
// none, which gets its own message.
int checkServerName(SSL* ssl, int* alert, void*) {
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (name && std::string_view(name) == kServerName) return SSL_TLSEXT_ERR_OK;
  *demandsOf(ssl).refusal = name ? "TLS with the server name \"" + std::string(name) + "\", not \"Device\""
                                 : std::string("TLS without a server name");
  *alert = SSL_AD_UNRECOGNIZED_NAME;
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The client's chain is its host certificate alone: a device knows the host by that certificate.
int checkClientChain(X509_STORE_CTX* store, void*) {
  // The callback gets only the store context; the SSL it belongs to, and through it this
  // handshake's demands, are reached by ex data.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  Demands& demands = demandsOf(ssl);
  // This is the list as the client sent it, its own certificate included, so the host's
  // certificate alone counts 1 and one followed by the root counts 2.
  STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
  // A borrowed pointer. The extra reference taken below balances the one that the temporary Cert
  // drops when it is destroyed.
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  const int count = sent ? sk_X509_num(sent) : 0;
  if (count != 1) {
    *demands.refusal = "TLS with a client chain of " + std::to_string(count) + " certificates, not the host's alone";
  } else if (!leaf || X509_up_ref(leaf) != 1 || der(Cert(leaf, CertDeleter{})) != demands.host_certificate) {
    *demands.refusal = "TLS with a client certificate other than the pairing's host certificate";
  } else {
    return 1;
  }
  // OpenSSL derives the alert for the client from this error.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

// Meant to be called once per channel, because `ctx_` and `ssl_` are assigned without releasing
// earlier ones.
bool DeviceChannel::accept_tls(const Pki& pki, const TlsTerms& terms) {
  tls_refusal.clear();
  ctx_ = SSL_CTX_new(TLS_server_method());
  // Level 0 admits key sizes and digests that OpenSSL's higher security levels turn down.
  SSL_CTX_set_security_level(ctx_, 0);
  SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
  if (terms.max_version) SSL_CTX_set_max_proto_version(ctx_, terms.max_version);
  // The key is the device's in either case, so a substitute certificate has to match that same
  // key.
  SSL_CTX_use_certificate(ctx_, (terms.presented ? terms.presented : pki.device).get());
  SSL_CTX_use_PrivateKey(ctx_, pki.device_key.get());
  // With no client certificate the chain callback has nothing to check, so the second flag is what
  // fails such a handshake.
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx_, checkClientChain, nullptr);
  SSL_CTX_set_tlsext_servername_callback(ctx_, checkServerName);
  Demands demands{der(pki.host), &tls_refusal};
  ssl_ = SSL_new(ctx_);
  SSL_set_ex_data(ssl_, demandsIndex(), &demands);
  SSL_set_fd(ssl_, fd_);
  const bool accepted = SSL_accept(ssl_) == 1;
  // `demands` lives on this stack frame, so the pointer must not outlast the call.
  SSL_set_ex_data(ssl_, demandsIndex(), nullptr);
  if (!accepted) {
    // OpenSSL's error queue belongs to the thread; leftovers could make a later call on it look
    // failed.
    ERR_clear_error();
    return false;
  }
  X509* peer = SSL_get1_peer_certificate(ssl_);
  if (peer) {
    client_certificate = der(Cert(peer, CertDeleter{}));
  }
  return true;
}

int DeviceChannel::tls_version() const { return ssl_ ? SSL_version(ssl_) : 0; }

bool DeviceChannel::read_exact(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // One read may return fewer bytes than asked, such as 1 and then 3 of a 4-byte header. End of
    // stream and errors both give false.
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
  // The length counts the body only: a header of 00 00 01 00 announces 256 bytes. A stream that
  // ends inside the body gives nothing, just as one that ends before the header.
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
