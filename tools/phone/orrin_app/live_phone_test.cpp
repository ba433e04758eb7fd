// The phone app's end of the live link against a Mac stand-in on OpenSSL: which frames from the
// Mac it takes and which it refuses.
#include "tools/phone/orrin_app/live_phone.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "tools/phone/tunnel/openssl_psk_server.hpp"

namespace tools::phone::orrin_app {
namespace {

// Bytes 1 to 32, used by both ends so that the handshake can succeed.
PhoneKey key() {
  PhoneKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}

// Builds the frame by hand, apart from LivePhone::sendFrame, so the test does not lean on the
// class it tests. 65537 bytes give the length 01 00 01.
PhoneBytes frame(std::uint8_t kind, const PhoneBytes& payload) {
  PhoneBytes out{kind, static_cast<std::uint8_t>(payload.size() >> 16), static_cast<std::uint8_t>(payload.size() >> 8),
                 static_cast<std::uint8_t>(payload.size())};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

PhoneBytes text(const std::string& s) { return PhoneBytes(s.begin(), s.end()); }

// A Mac that takes one connection on loopback (TLS 1.2, the link's PSK suite), reads the hello and
// sends `bytes`, then waits for the phone to hang up.
class MacStandIn {
 public:
  // The port is left 0 for the system to choose and read back with getsockname. Listening starts
  // before the thread does, so a phone can connect even before serve reaches accept.
  explicit MacStandIn(PhoneBytes bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, bytes = std::move(bytes)] { serve(bytes); });
  }
  // Waits for serve, so a phone must have connected and then hung up; otherwise accept or the last
  // read would block here.
  ~MacStandIn() {
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  static unsigned int psk(SSL*, const char* identity, unsigned char* out, unsigned int max) {
    const PhoneKey k = key();
    if (!identity || std::strcmp(identity, phoneIdentity) != 0 || max < k.size()) return 0;
    std::memcpy(out, k.data(), k.size());
    return static_cast<unsigned int>(k.size());
  }

  void serve(const PhoneBytes& bytes) {
    const int fd = ::accept(listener_, nullptr, nullptr);
    SSL_CTX* ctx = tunnel::psk_server_context("PSK-AES128-GCM-SHA256", nullptr, psk);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::uint8_t hello[17];
    // One SSL_read can take the whole hello because the phone sends its 17 bytes in one write.
    if (SSL_accept(ssl) == 1 && SSL_read(ssl, hello, sizeof hello) == sizeof hello) {
      SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
      std::uint8_t rest;
      // Keeps the link open until the phone ends it, so that an early close cannot be what makes
      // readFrame give none.
      while (SSL_read(ssl, &rest, 1) > 0) {
      }
    }
    ERR_clear_error();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// Each case sends one frame to a fresh phone and compares the exact failure text. Limits are tried
// from both sides, such as 8192 bytes taken and 8193 refused for kind 3, and the two UUIDs differ
// in letter case alone.
TEST(LivePhone, TakesTheMacsFramesWithinTheLayoutAndRefusesTheRest) {
  const std::string upper = "6F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0";
  const std::string lower = "6f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";
  struct Case {
    std::uint8_t mode;  // the hello: 0 control, 1 picture
    PhoneBytes bytes;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {0, frame(3, PhoneBytes(8192, 'a')), ""},
      {0, frame(3, PhoneBytes(8193, 'a')), "kind 3 of 8193 bytes, above its limit of 8192"},
      {0, frame(2, PhoneBytes(65536, 0)), ""},
      {0, frame(2, PhoneBytes(65537, 0)), "kind 2 of 65537 bytes, above its limit of 65536"},
      {0, frame(0, PhoneBytes(10, 1)), "kind 0 of 10 bytes on the control pipe"},
      {1, frame(2, PhoneBytes(10, 1)), "kind 2 of 10 bytes on the picture pipe"},
      {1, frame(0, PhoneBytes(10, 1)), ""},
      {1, frame(1, {}), "kind 1 of 0 bytes: an empty picture"},
      {0, frame(4, {}), ""},
      {0, frame(4, {1}), "kind 4 of 1 bytes, above its limit of 0"},
      {0, frame(5, {}), ""},
      {0, frame(5, text("bye")), "kind 5 of 3 bytes, above its limit of 0"},
      {0, frame(6, text(upper + "Hi")), ""},
      {0, frame(6, text(lower + "Hi")), "an answer not led by an upper-case UUID"},
      {0, frame(6, text(upper)), "kind 6 of 36 bytes: an answer without text"},
      {1, frame(254, PhoneBytes(8, 7)), ""},
      {0, frame(255, PhoneBytes(7, 7)), "kind 255 of 7 bytes, not 8"},
      {0, frame(7, {}), "kind 7 of 0 bytes: no such kind"},
  };
  // A refusal hangs up, so each case gets its own server and connection. phone is declared after
  // mac and so is destroyed first, which lets the join in mac's destructor finish even when an
  // assertion leaves early.
  for (const Case& c : cases) {
    MacStandIn mac(c.bytes);
    LivePhone::Options options;
    options.key = key();
    LivePhone phone("127.0.0.1", mac.port(), options);
    ASSERT_TRUE(phone.ready()) << phone.failure();
    // The hello sets the pipe that refusal judges by, and serve sends nothing until it has it.
    phone.hello(c.mode, {});
    const auto got = phone.readFrame();
    EXPECT_EQ(bool(got), c.refusal.empty()) << c.refusal;
    EXPECT_EQ(phone.failure(), c.refusal.empty() ? "" : "refused the Mac's frame: " + c.refusal);
    phone.close();
  }
}

}  // namespace
}  // namespace tools::phone::orrin_app
