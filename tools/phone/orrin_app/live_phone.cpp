/*
 * Connects to the Mac over TLS with a pre-shared key and exchanges framed messages, refusing
 * frames that break the layout. The constructor does socket, handshake and version check in turn;
 * ready_ is set at the end, and sending and reading do nothing without it. hello must come before
 * the first readFrame, since it records which pipe this is and refusal judges frames by that. A
 * refused frame fills failure_ and refused_ and shuts the socket down.
 */
#include "tools/phone/orrin_app/live_phone.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tools::phone::orrin_app {

namespace {

// Takes numeric addresses, IPv4 tried first, and looks up no names. The family it sets also
// chooses the family of the socket.
bool fill(const std::string& host, std::uint16_t port, sockaddr_storage& out, socklen_t& length) {
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
    return true;
  }
  return false;
}

}  // namespace

std::size_t macSendLimit(std::uint8_t kind) {
  // Indexed by kind, 0 to 6. The 4132 of an answer is 36 characters of UUID and 4096 bytes of
  // text.
  constexpr std::size_t limits[] = {4194304, 4194304, 65536, 8192, 0, 0, 4132};
  if (kind == pingKind || kind == pongKind) return pingSize;
  return kind <= answerKind ? limits[kind] : 0;
}

// Looks at the first 36 bytes alone: dashes at 8, 13, 18 and 23, digits or A to F elsewhere. What
// follows is not checked.
bool upperCaseUuid(const PhoneBytes& payload) {
  if (payload.size() < uuidTextSize) return false;
  for (std::size_t i = 0; i < uuidTextSize; ++i) {
    const char c = static_cast<char>(payload[i]);
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

LivePhone::LivePhone(const std::string& host, std::uint16_t port, Options options) : options_(std::move(options)) {
  ::signal(SIGPIPE, SIG_IGN);
  if (!openSocket(host, port)) return;
  ctx_ = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(ctx_, options_.minVersion);
  SSL_CTX_set_max_proto_version(ctx_, options_.maxVersion);
  SSL_CTX_set_cipher_list(ctx_, options_.cipher.c_str());
  SSL_CTX_set_psk_client_callback(ctx_, &LivePhone::psk);
  ssl_ = SSL_new(ctx_);
  // Set before SSL_connect, because OpenSSL calls psk during the handshake with nothing but the
  // SSL object to find this phone by.
  SSL_set_ex_data(ssl_, 0, this);
  SSL_set_fd(ssl_, fd_);
  if (SSL_connect(ssl_) != 1) {
    unsigned long e = ERR_get_error();
    failure_ = e ? ERR_reason_error_string(e) : "handshake failed";
    ERR_clear_error();
    return;
  }
  handshook_ = true;
  if (SSL_version(ssl_) != TLS1_2_VERSION) {
    failure_ = std::string("the link settled on ") + SSL_get_version(ssl_) + ", not TLSv1.2";
    return;
  }
  ready_ = true;
}

LivePhone::~LivePhone() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
}

std::string LivePhone::cipher() const { return ssl_ ? SSL_get_cipher_name(ssl_) : ""; }

bool LivePhone::buffered() const { return ssl_ && SSL_pending(ssl_) > 0; }

bool LivePhone::sendRaw(const PhoneBytes& bytes) {
  if (!ready_) return false;
  // SSL_write is not called with zero bytes, for which its behaviour is undefined; sending nothing
  // counts as success.
  return bytes.empty() ||
         SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
}

bool LivePhone::hello(std::uint8_t mode, const std::array<std::uint8_t, 16>& session) {
  picturePipe_ = mode == 1 || mode == 4;
  PhoneBytes bytes(17);
  bytes[0] = mode;
  std::copy(session.begin(), session.end(), bytes.begin() + 1);
  return sendRaw(bytes);
}

// The header is the kind and a 24-bit length, high byte first: 8193 bytes of payload give 00 20
// 01.
bool LivePhone::sendFrame(std::uint8_t kind, const PhoneBytes& payload) {
  PhoneBytes bytes(4 + payload.size());
  bytes[0] = kind;
  bytes[1] = static_cast<std::uint8_t>(payload.size() >> 16);
  bytes[2] = static_cast<std::uint8_t>(payload.size() >> 8);
  bytes[3] = static_cast<std::uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return sendRaw(bytes);
}

bool LivePhone::sendText(std::uint8_t kind, const std::string& text) {
  return sendFrame(kind, PhoneBytes(text.begin(), text.end()));
}

// SSL_read may return less than asked, so it is repeated until size bytes are there. The timeout
// bounds each wait on the socket, not the whole read. A size of 0 gives an empty result at once,
// as empty frames need.
std::optional<PhoneBytes> LivePhone::read(std::size_t size) {
  if (!ready_) return std::nullopt;
  PhoneBytes out(size);
  std::size_t got = 0;
  while (got < size) {
    int n = SSL_read(ssl_, out.data() + got, static_cast<int>(size - got));
    if (n <= 0) {
      ERR_clear_error();
      return std::nullopt;
    }
    got += static_cast<std::size_t>(n);
  }
  return out;
}

std::optional<std::uint8_t> LivePhone::readByte() {
  auto byte = read(1);
  if (!byte) return std::nullopt;
  return (*byte)[0];
}

std::optional<PhoneFrame> LivePhone::readFrame() {
  auto header = read(4);
  if (!header) return std::nullopt;
  std::size_t length = (std::size_t{(*header)[1]} << 16) | (std::size_t{(*header)[2]} << 8) | (*header)[3];
  // Judged on the header alone, before memory is taken for the payload or its bytes are waited
  // for.
  if (auto why = refusal((*header)[0], length)) {
    refused_ = *why;
    fail("refused the Mac's frame: " + *why);
    close();
    return std::nullopt;
  }
  auto payload = read(length);
  if (!payload) return std::nullopt;
  if ((*header)[0] == answerKind && !upperCaseUuid(*payload)) {
    refused_ = "an answer not led by an upper-case UUID";
    fail("refused the Mac's frame: " + *refused_);
    close();
    return std::nullopt;
  }
  return PhoneFrame{(*header)[0], std::move(*payload)};
}

std::optional<std::string> LivePhone::refusal(std::uint8_t kind, std::size_t length) const {
  const std::string named = "kind " + std::to_string(kind) + " of " + std::to_string(length) + " bytes";
  // Pings and pongs come first: 254 and 255 lie above answerKind and would be refused as unknown
  // below, and they are allowed on both pipes.
  if (kind == pingKind || kind == pongKind)
    return length == pingSize ? std::nullopt : std::optional(named + ", not " + std::to_string(pingSize));
  if (kind > answerKind) return named + ": no such kind";
  const bool picture = kind <= videoKind;
  if (picture != picturePipe_) return named + " on the " + (picturePipe_ ? "picture" : "control") + " pipe";
  if (length > macSendLimit(kind)) return named + ", above its limit of " + std::to_string(macSendLimit(kind));
  if (picture && length == 0) return named + ": an empty picture";
  if (kind == answerKind && length <= uuidTextSize) return named + ": an answer without text";
  return std::nullopt;
}

std::optional<PhoneFrame> LivePhone::readMessage() {
  for (;;) {
    auto frame = readFrame();
    if (!frame || frame->kind != pingKind) return frame;
    sendFrame(pongKind, frame->payload);
  }
}

bool LivePhone::endedByMac() {
  if (!ready_) return true;
  std::uint8_t byte;
  int n;
  do {  // what the Mac sent before it ended is skipped
    // Cleared before each read, so that an EAGAIN left by an earlier call is not taken for a
    // timeout now.
    errno = 0;
    n = SSL_read(ssl_, &byte, 1);
  } while (n > 0);
  int error = SSL_get_error(ssl_, n);
  lastEnd_ = error;
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return true;
  // A receive timeout shows as EAGAIN or EWOULDBLOCK; any other failure counts as the Mac ending
  // the link, even without a TLS close.
  return errno != EAGAIN && errno != EWOULDBLOCK;
}

// Shuts the connection down but keeps the descriptor until the destructor, so its number cannot be
// reused while ssl_ still refers to it.
void LivePhone::close() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

unsigned int LivePhone::psk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* key,
                            unsigned int maxKey) {
  auto* self = static_cast<LivePhone*>(SSL_get_ex_data(ssl, 0));
  const auto& name = self->options_.identity;
  // The extra byte is the identity's closing NUL. Returning 0 gives OpenSSL no key.
  if (name.size() + 1 > maxIdentity || self->options_.key.size() > maxKey) return 0;
  std::memcpy(identity, name.c_str(), name.size() + 1);
  std::memcpy(key, self->options_.key.data(), self->options_.key.size());
  return static_cast<unsigned int>(self->options_.key.size());
}

bool LivePhone::openSocket(const std::string& host, std::uint16_t port) {
  sockaddr_storage address{};
  socklen_t length = 0;
  if (!fill(host, port, address, length)) return fail("bad address " + host);
  fd_ = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail("no socket");
  // The fraction becomes microseconds: 2.5 gives 2 seconds and 500000 microseconds.
  timeval timeout{static_cast<time_t>(options_.readTimeout),
                  static_cast<suseconds_t>((options_.readTimeout - static_cast<int>(options_.readTimeout)) * 1e6)};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Binding must precede connect to fix the local address; port 0 lets the system pick the port.
  if (!options_.source.empty()) {
    sockaddr_storage from{};
    socklen_t fromLength = 0;
    if (!fill(options_.source, 0, from, fromLength) ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), fromLength) != 0) {
      return fail("cannot bind " + options_.source);
    }
  }
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) return fail("connect failed");
  return true;
}

bool LivePhone::fail(std::string why) {
  failure_ = std::move(why);
  return false;
}

}  // namespace tools::phone::orrin_app
