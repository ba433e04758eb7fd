// The Varora Orrin app's end of the live link, on libssl alone over a blocking socket: TLS with a
// pre-shared key, the hello, frames. It offers TLS 1.2 and 1.3 and takes the link only when it
// settles on 1.2. Every read gives up after a few seconds, so that a caller never hangs.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools::phone::orrin_app {

using PhoneBytes = std::vector<std::uint8_t>;
using PhoneKey = std::array<std::uint8_t, 32>;

inline constexpr const char* phoneIdentity = "pxwbfts-uvzh-z7";

// The kinds of the link's frames.
inline constexpr std::uint8_t keyframeKind = 0, videoKind = 1, audioKind = 2, statusKind = 3, keyRequestKind = 4,
                              endKind = 5, answerKind = 6, pingKind = 254, pongKind = 255;
// The bytes of a ping and of a pong.
inline constexpr std::size_t pingSize = 8;
// The characters of the UUID that leads an answer.
inline constexpr std::size_t uuidTextSize = 36;

// The largest payload the Mac may send in a frame of `kind` (a key-frame request and an end are
// always empty); 0 for a kind the link does not know.
std::size_t macSendLimit(std::uint8_t kind);

// Whether `payload` begins with a UUID in upper case: hex digits in groups of 8, 4, 4, 4 and 12.
bool upperCaseUuid(const PhoneBytes& payload);

struct PhoneFrame {
  std::uint8_t kind;
  PhoneBytes payload;
  std::string text() const { return std::string(payload.begin(), payload.end()); }
};

class LivePhone {
 public:
  struct Options {
    PhoneKey key{};
    std::string identity = phoneIdentity;
    std::string cipher = "PSK-AES128-GCM-SHA256";
    int minVersion = TLS1_2_VERSION;
    int maxVersion = TLS1_3_VERSION;
    std::string source;  // local address to connect from; empty for any
    double readTimeout = 5.0;
  };

  // Connects and shakes hands; `failure()` tells why when `ready()` is false.
  LivePhone(const std::string& host, std::uint16_t port, Options options);

  ~LivePhone();

  LivePhone(const LivePhone&) = delete;
  LivePhone& operator=(const LivePhone&) = delete;

  bool ready() const { return ready_; }
  // Whether the TLS handshake completed (a link on another version than 1.2 is not ready).
  bool handshook() const { return handshook_; }
  const std::string& failure() const { return failure_; }
  std::string cipher() const;
  // The connection's socket, for waiting on it, and whether bytes already read wait to be taken.
  int socket() const { return fd_; }
  bool buffered() const;

  bool sendRaw(const PhoneBytes& bytes);
  bool hello(std::uint8_t mode, const std::array<std::uint8_t, 16>& session);
  bool sendFrame(std::uint8_t kind, const PhoneBytes& payload);
  bool sendText(std::uint8_t kind, const std::string& text);

  // Exactly `size` bytes, or none on end, failure or timeout.
  std::optional<PhoneBytes> read(std::size_t size);
  std::optional<std::uint8_t> readByte();
  // The Mac's next frame, held to the Mac's side of the layout: a kind the link knows on the pipe it
  // belongs to (the hello said which), within its send limit, pictures never empty, pings and pongs
  // of 8 bytes, answers led by an upper-case UUID. Anything else is refused: the phone hangs up,
  // gives none, and `failure()` says why.
  std::optional<PhoneFrame> readFrame();
  // Why readFrame refused the Mac's last frame; nothing when it refused none.
  const std::optional<std::string>& refused() const { return refused_; }
  // The next frame that is no ping, answering pings on the way.
  std::optional<PhoneFrame> readMessage();
  // True when the Mac ends the connection (rather than the read timing out);
  // whatever arrives before the end is read and skipped.
  bool endedByMac();
  // How the last endedByMac read ended (an SSL_ERROR_ value).
  int lastEnd() const { return lastEnd_; }
  void close();

 private:
  static unsigned int psk(SSL* ssl, const char*, char* identity, unsigned int maxIdentity, unsigned char* key,
                          unsigned int maxKey);

  bool openSocket(const std::string& host, std::uint16_t port);

  bool fail(std::string why);
  // Why the Mac should not have sent a frame of `kind` and `length` on this pipe; nothing when it
  // may.
  std::optional<std::string> refusal(std::uint8_t kind, std::size_t length) const;

  Options options_;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ready_ = false;
  bool handshook_ = false;
  bool picturePipe_ = false;
  int lastEnd_ = 0;
  std::string failure_;
  std::optional<std::string> refused_;
};

}  // namespace tools::phone::orrin_app
