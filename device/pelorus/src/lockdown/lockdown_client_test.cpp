#include "lockdown/lockdown_client.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/local/stream_protocol.hpp>

#include <thread>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tools/phone/lockdown/lockdown_server.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::lockdown {
namespace {

using tools::phone::lockdown::LockdownScript;
using tools::phone::lockdown::LockdownServer;
using tools::phone::lockdown::Pki;

TEST(LockdownLegacy, OnlyMajorVersionsBelowFiveAreLegacy) {
  struct Case {
    plist::Value version;
    bool legacy;
  };
  const Case cases[] = {{"4.3.5", true}, {"+4", true},     {"17.5.1", false}, {"5", false},
                        {"x.1", false},  {"300.1", false}, {"", false},       {4, false}};
  for (const auto& c : cases) EXPECT_EQ(is_legacy_product_version(c.version), c.legacy) << plist::debug(c.version);
}

// A lockdown client over one end of a socket pair; the fake device serves the other on a thread.
class LockdownTest : public testing::AsyncTest {
 protected:
  void start(const Pki& pki, LockdownScript script) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    record_ = PairingFile::from_bytes(tools::phone::lockdown::pairing_record(pki));
    script.expected_host_id = record_.host_id;
    device_ = std::make_unique<LockdownServer>(pki, std::move(script));
    thread_ = std::thread([this, fd = fds[1]] {
      tools::phone::lockdown::DeviceChannel channel(fd);
      device_->serve(channel);
    });
    asio::local::stream_protocol::socket socket(io);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    client_.emplace(Pelorus(std::make_unique<UnixStream>(std::move(socket)), "pelorus-test"));
  }
  void TearDown() override {
    client_.reset();
    if (thread_.joinable()) thread_.join();
  }

  template <class F>
  PelorusError failure(F body) {
    try {
      run(body());
    } catch (const PelorusError& e) {
      return e;
    }
    ADD_FAILURE() << "no failure";
    return PelorusError(PelorusError::Kind::NotFound);
  }

  PairingFile record_;
  std::unique_ptr<LockdownServer> device_;
  std::thread thread_;
  std::optional<LockdownClient> client_;
};

// The device refuses a handshake that names it otherwise than "Device" or whose client chain is
// more than the host certificate; a device that speaks TLS 1.2 at most is still reached.
TEST_F(LockdownTest, SessionRunsInsideTlsWithTheHostIdentity) {
  struct Case {
    const Pki* pki;
    int device_max;
    int settled;
  };
  const Case cases[] = {{&Pki::modern(), 0, TLS1_3_VERSION},
                        {&Pki::modern(), TLS1_2_VERSION, TLS1_2_VERSION},
                        {&Pki::old_style(), TLS1_2_VERSION, TLS1_2_VERSION}};
  for (const Case& c : cases) {
    const Pki* pki = c.pki;
    LockdownScript script;
    script.tls_max_version = c.device_max;
    start(*pki, std::move(script));
    bool legacy = run(client_->start_session(record_));
    EXPECT_FALSE(legacy);
    EXPECT_EQ(client_->session_id(), "SESSION-1");
    StartedService started = run(client_->start_service("com.apple.test"));
    // The device answered inside TLS, so its handshake is done.
    EXPECT_EQ(device_->refusals(), std::vector<std::string>{});
    EXPECT_EQ(device_->session_tls_version(), c.settled);
    EXPECT_EQ(started.port, 50123);
    EXPECT_FALSE(started.tls);
    EXPECT_EQ(device_->tls_ok(), true);
    EXPECT_EQ(device_->session_client_certificate(), tools::phone::lockdown::der(pki->host));
    auto requests = device_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(*requests[1].get_string("HostID"), "HOST-ID-1");
    EXPECT_EQ(*requests[1].get_string("SystemBUID"), "SYSTEM-BUID-1");
    EXPECT_FALSE(requests[2].contains("Label"));
    TearDown();
  }
}

TEST_F(LockdownTest, ADifferentDeviceCertificateIsRefused) {
  const Pki& pki = Pki::modern();
  LockdownScript script;
  // Signed by the record's own root, but not the certificate the record pins.
  script.presented_certificate =
      tools::phone::lockdown::make_certificate(pki.device_key, "Device", pki.root, pki.root_key, EVP_sha256(), 99);
  start(pki, std::move(script));
  PelorusError e = failure([&] { return client_->start_session(record_); });
  EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
  EXPECT_EQ(failure([&] { return client_->get_value("X", std::nullopt); }).kind(),
            PelorusError::Kind::NoEstablishedConnection);
}

TEST_F(LockdownTest, GetValueSendsOnlyWhatIsGiven) {
  start(Pki::modern(), {});
  plist::Value v = run(client_->get_value("ProductVersion", std::nullopt));
  EXPECT_EQ(v, plist::Value("17.5.1"));
  EXPECT_EQ(failure([&] { return client_->get_value(std::nullopt, std::nullopt); }).kind(),
            PelorusError::Kind::UnknownErrorType);
  auto requests = device_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(plist::debug(plist::Value(requests[1])),
            R"(Dictionary({"Label": String("pelorus-test"), "Request": String("GetValue")}))");
}

TEST_F(LockdownTest, StartSessionRepliesThatAreRefused) {
  struct Case {
    plist::Dictionary reply;
    std::string message;
  };
  const Case cases[] = {
      {{{"EnableSessionSSL", 1}}, "unexpected response from device: missing EnableSessionSSL in StartSession response"},
      {{}, "unexpected response from device: missing EnableSessionSSL in StartSession response"},
      {{{"EnableSessionSSL", false}},
       "unexpected response from device: EnableSessionSSL is false in StartSession response"},
  };
  for (const auto& c : cases) {
    LockdownScript script;
    script.start_session_reply = c.reply;
    start(Pki::modern(), std::move(script));
    EXPECT_EQ(failure([&] { return client_->start_session(record_); }).display(), c.message);
    TearDown();
  }
}

TEST_F(LockdownTest, UnknownHostIdIsInvalidHostID) {
  start(Pki::modern(), {});
  record_.host_id = "SOMEONE-ELSE";
  EXPECT_EQ(failure([&] { return client_->start_session(record_); }).kind(), PelorusError::Kind::InvalidHostID);
}

TEST_F(LockdownTest, StartServiceReplies) {
  struct Case {
    plist::Dictionary reply;
    std::optional<StartedService> started;
    std::string message;
  };
  const Case cases[] = {
      {{{"Port", 62078}}, StartedService{62078, false}, ""},
      {{{"Port", 1}, {"EnableServiceSSL", true}}, StartedService{1, true}, ""},
      {{{"Port", 2}, {"EnableServiceSSL", "yes"}}, StartedService{2, false}, ""},
      {{{"Port", -1}},
       std::nullopt,
       "unexpected response from device: Port is not an unsigned integer in StartService response"},
      {{}, std::nullopt, "unexpected response from device: missing Port in StartService response"},
      {{{"Port", "62078"}}, std::nullopt, "unexpected response from device: missing Port in StartService response"},
  };
  for (const auto& c : cases) {
    LockdownScript script;
    script.start_service_reply = c.reply;
    start(Pki::modern(), std::move(script));
    if (c.started) {
      StartedService s = run(client_->start_service("svc"));
      EXPECT_EQ(s.port, c.started->port);
      EXPECT_EQ(s.tls, c.started->tls);
    } else {
      EXPECT_EQ(failure([&] { return client_->start_service("svc"); }).display(), c.message);
    }
    TearDown();
  }
}

TEST_F(LockdownTest, UpgradeWithoutASocketFails) {
  start(Pki::modern(), {});
  Pelorus& connection = client_->connection();
  ReadWritePtr taken = connection.take_socket();
  EXPECT_EQ(failure([&] { return start_session(connection, record_, false); }).kind(),
            PelorusError::Kind::NoEstablishedConnection);
}

}  // namespace
}  // namespace pelorus::lockdown
