// The device's TLS server against OpenSSL's own client: what the device takes and what it refuses.
#include "tools/phone/lockdown/device_channel.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tools::phone::lockdown {
namespace {

// The defaults describe a client the device accepts, so each test changes only the field it is
// about.
struct Client {
  const char* server_name = "Device";
  bool device_identity = false;  // the device's certificate and key instead of the host's
  bool with_root = false;        // the root certificate after the client's own
  int max_version = 0;
};

struct Outcome {
  bool client_connected = false;
  bool device_accepted = false;
  std::string refusal;
  int version = 0;
};

// Runs one handshake over a socket pair, with the device on its own thread because both ends block
// waiting for each other. The two threads write different fields of `out`.
Outcome handshake(const Client& c, const TlsTerms& terms = {}) {
  const Pki& pki = Pki::modern();
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Outcome out;
  std::thread device([&] {
    // The channel closes fds[1] when the thread's function ends; fds[0] stays with this function.
    DeviceChannel channel(fds[1]);
    out.device_accepted = channel.accept_tls(pki, terms);
    out.refusal = channel.tls_refusal;
    out.version = channel.tls_version();
  });
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_security_level(ctx, 0);
  if (c.max_version) SSL_CTX_set_max_proto_version(ctx, c.max_version);
  SSL_CTX_use_certificate(ctx, (c.device_identity ? pki.device : pki.host).get());
  SSL_CTX_use_PrivateKey(ctx, (c.device_identity ? pki.device_key : pki.host_key).get());
  // The add1 form takes its own reference, so the shared root certificate survives the freeing of
  // `ctx`.
  if (c.with_root) SSL_CTX_add1_chain_cert(ctx, pki.root.get());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fds[0]);
  if (c.server_name) SSL_set_tlsext_host_name(ssl, c.server_name);
  // In TLS 1.3 the client's certificate is judged after the client finished; a read sees it.
  out.client_connected = SSL_connect(ssl) == 1;
  if (out.client_connected) SSL_shutdown(ssl);
  // Refused handshakes leave errors in this thread's queue, and the next case runs on the same
  // thread.
  ERR_clear_error();
  // The device's fields of `out` are complete only after the join, so nothing may read them
  // earlier.
  device.join();
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  ::close(fds[0]);
  return out;
}

TEST(DeviceChannel, TakesTheHostNamingItDeviceWithItsCertificateAlone) {
  const Outcome out = handshake({});
  EXPECT_TRUE(out.device_accepted) << out.refusal;
  EXPECT_EQ(out.refusal, "");
  // Neither side sets a ceiling here, so both settle on TLS 1.3.
  EXPECT_EQ(out.version, TLS1_3_VERSION);
}

TEST(DeviceChannel, RefusesAnotherServerNameOrChainAndSaysWhy) {
  struct Case {
    Client client;
    std::string refusal;
  };
  // Each client departs from the defaults in one respect, so the refusal can have only one cause.
  // The chain of 2 is the host's certificate plus the root.
  const Case cases[] = {
      {{.server_name = nullptr}, "TLS without a server name"},
      {{.server_name = "device"}, "TLS with the server name \"device\", not \"Device\""},
      {{.with_root = true}, "TLS with a client chain of 2 certificates, not the host's alone"},
      {{.device_identity = true}, "TLS with a client certificate other than the pairing's host certificate"},
  };
  for (const Case& c : cases) {
    const Outcome out = handshake(c.client);
    EXPECT_FALSE(out.device_accepted) << c.refusal;
    EXPECT_EQ(out.refusal, c.refusal);
  }
}

TEST(DeviceChannel, ADeviceOrAClientCappedAtTls12SettlesThere) {
  // The null certificate makes the device present its own; only the version is capped.
  const TlsTerms capped{nullptr, TLS1_2_VERSION};
  const Outcome both = handshake({}, capped);
  EXPECT_TRUE(both.device_accepted) << both.refusal;
  EXPECT_EQ(both.version, TLS1_2_VERSION);
  // Now the ceiling is the client's and the device has none; the lower of the two decides.
  const Outcome old = handshake({.max_version = TLS1_2_VERSION});
  EXPECT_TRUE(old.device_accepted) << old.refusal;
  EXPECT_EQ(old.version, TLS1_2_VERSION);
}

}  // namespace
}  // namespace tools::phone::lockdown
