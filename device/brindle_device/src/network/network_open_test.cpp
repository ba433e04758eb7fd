// Opening a device over the network against a phone of the tests' own: pair-verify on loopback,
// libssl's TLS-PSK server with the CDTunnel answer, the Linux kernel's TCP/IP in a network
// namespace as the phone's stack behind the tunnel, and the RSD directory.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

#include <asio/post.hpp>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "screen/device_info_service.hpp"
#include "network/network_open.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/pelorus/python.hpp"
#include "tests/support/network_road/road_phone.hpp"
#include "tunnel/tunnel_rsd_provider.hpp"

namespace brindle_device::network {

using namespace screen;

using namespace frame;

namespace {

using namespace std::chrono_literals;
using pelorus::remote_pairing::RemotePairingError;
using pelorus::remote_pairing::RpPairingFile;
using testing::take;
using tools::phone::remote_pairing::VerifyMisbehaviour;
namespace xpc_testing = tools::phone::xpc;

constexpr std::uint16_t kLowestPort = 49152;

// What the signing callback saw.
struct SignerLog {
  const RpPairingFile* record = nullptr;
  bool agree = true;
  int calls = 0;
  std::thread::id thread;
  bool on_worker = true;
};

bool sign_with_record(const std::uint8_t* message, std::size_t length, std::uint8_t* signature, void* ctx) {
  auto* log = static_cast<SignerLog*>(ctx);
  ++log->calls;
  log->thread = std::this_thread::get_id();
  log->on_worker = Runtime::on_a_worker();
  if (!log->agree) return false;
  const auto made = log->record->sign(pelorus::ByteView(message, length));
  std::copy(made.begin(), made.end(), signature);
  return true;
}

class NetworkOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!phone.available())
      GTEST_SKIP() << "no network namespace for the phone's stack here (" << phone.reason() << ")";
    phone.paired_into(record);
    signer.record = &record;
    phone_thread = std::thread([this] { io.run(); });
  }

  void TearDown() override {
    if (device) br_device_close(device);
    work.reset();
    io.stop();
    if (phone_thread.joinable()) phone_thread.join();
  }

  template <class Awaitable>
  void serve(Awaitable phone_side) {
    asio::co_spawn(io, std::move(phone_side), [this](std::exception_ptr e) {
      std::lock_guard lock(mutex);
      if (e) phone_failed = true;
    });
  }

  // The phone answers pair-verify (as `behaviour` says) and names services on three ports, of
  // which only the lowest has a listener.
  void phone_answers(std::optional<VerifyMisbehaviour> behaviour = std::nullopt) {
    const pelorus::Bytes mac_key(record.e_public_key().begin(), record.e_public_key().end());
    serve(phone.answer_pair_verify(mac_key, std::nullopt, behaviour));
    serve(phone.serve_rsd(
        {{"com.apple.coredevice.screencaptureservice", xpc_testing::rsd_service_entry("58000")},
         {"com.apple.coredevice.deviceinfo", xpc_testing::rsd_service_entry(std::to_string(kLowestPort))},
         {"com.apple.coredevice.displayservice", xpc_testing::rsd_service_entry("60000")}}));
    serve(phone.serve_core_device(kLowestPort, 2));
  }

  // Only pair-verify, for openings that end in it.
  void phone_verifies(VerifyMisbehaviour behaviour) {
    const pelorus::Bytes mac_key(record.e_public_key().begin(), record.e_public_key().end());
    serve(phone.answer_pair_verify(mac_key, std::nullopt, behaviour));
  }

  VerifyMisbehaviour misbehaving() const { return phone.listening_port(); }

  // What pair-verify left the phone with, read on the phone's own thread.
  std::optional<tools::phone::remote_pairing::VerifyOutcome> outcome() {
    std::promise<std::optional<tools::phone::remote_pairing::VerifyOutcome>> read;
    asio::post(io, [&] { read.set_value(phone.verify_outcome()); });
    return read.get_future().get();
  }

  // The phone's side ends a little after the Mac's: waits for its outcome.
  std::optional<tools::phone::remote_pairing::VerifyOutcome> eventually_verified() {
    for (int i = 0; i < 400; ++i) {
      if (auto seen = outcome()) return seen;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }

  // br_device_open (or the signed form) with the stored record; the failure text when it fails.
  std::string open(bool signed_open = false) {
    const pelorus::Bytes bytes = record.to_bytes();
    char* err = nullptr;
    const std::uint16_t port = phone.pairing_endpoint().port();
    device = signed_open
                 ? br_device_open_signed("127.0.0.1", port, bytes.data(), bytes.size(), sign_with_record, &signer, &err)
                 : br_device_open("127.0.0.1", port, bytes.data(), bytes.size(), &err);
    if (device) {
      EXPECT_EQ(err, nullptr);
      return "";
    }
    return take(err);
  }

  std::string not_the_device(const std::string& reason) const {
    return "not the device this pairing was made with: what answers at 127.0.0.1:" +
           std::to_string(phone.pairing_endpoint().port()) + " didn't prove itself (" + reason +
           "); it was told nothing of this Mac's and sent no input";
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  pelorus::testing::RoadPhone phone{io};
  RpPairingFile record = RpPairingFile::generate("brindle-open-test");
  SignerLog signer;
  std::thread phone_thread;
  std::mutex mutex;
  bool phone_failed = false;
  BRDevice* device = nullptr;
};

TEST_F(NetworkOpen, OpensThePhoneAndReportsTheConnection) {
  phone_answers();
  ASSERT_EQ(open(), "");
  ASSERT_NE(device, nullptr);
  const std::string info = take(br_device_info(device));
  const std::regex form(
      R"(\{"ok":true,"verifiedMs":(\d+),"tunnelMs":(\d+),"rsdMs":(\d+),"services":3,)"
      R"("has":\{"hid":false,"display":true,"screenshot":true,"accessibility":false\},)"
      R"("stream":\{"running":false,"starts":0,"keyframesAsked":0,"keyframesAnswered":0,"feedbackPort":null\}\})");
  std::smatch times;
  ASSERT_TRUE(std::regex_match(info, times, form)) << info;
  const auto verified = std::stoull(times[1]), tunnel = std::stoull(times[2]), rsd = std::stoull(times[3]);
  EXPECT_LE(verified, tunnel);
  EXPECT_LE(tunnel, rsd);
  const pelorus::Bytes read = pelorus::testing::run_python(
      "import json, sys\nv = json.loads(open(sys.argv[1]).read())\nprint(v['verifiedMs'] <= v['tunnelMs'] <= "
      "v['rsdMs'], v['services'], v['has']['display'])\n",
      pelorus::as_bytes(info));
  EXPECT_EQ(std::string(read.begin(), read.end()), "True 3 True\n");
  // Pair-verify proved the Mac with the record's key, and the tunnel was keyed with its secret.
  const auto seen = eventually_verified();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->mac_signature_ok);
  EXPECT_EQ(seen->mac_identifier, record.identifier());
  EXPECT_TRUE(phone.tunnel_listener().handshake_done()) << phone.tunnel_listener().failure();
  // The alive check reaches the lowest of the service ports (the others have no listener).
  EXPECT_EQ(take(br_device_alive(device)), R"({"ok":true})");
  // The device-information service answers through the opened tunnel.
  phone.features().on_feature("com.apple.coredevice.feature.getdisplayinfo", [](const pelorus::xpc::XPCDictionary&) {
    return pelorus::xpc::XPCObject(pelorus::xpc::XPCDictionary{{"displays", pelorus::xpc::XPCArray{}}});
  });
  Held& held = *device->held;
  auto lock = held.lock();
  const pelorus::plist::Value answer =
      asio::co_spawn(
          held.runtime().context(),
          [&]() -> asio::awaitable<pelorus::plist::Value> {
            pelorus::tunnel::TunnelRsdProvider ports(held.link().tunnel);
            DeviceInfo info = co_await held.link().services.connect<DeviceInfo>(ports);
            co_return co_await info.client.invoke("com.apple.coredevice.feature.getdisplayinfo", std::nullopt);
          },
          asio::use_future)
          .get();
  ASSERT_TRUE(answer.as_dictionary());
  EXPECT_TRUE(answer.as_dictionary()->get_array("displays"));
}

TEST_F(NetworkOpen, TheSignerSignsOnTheCallingThreadOnlyAfterThePhoneProvedItself) {
  phone_answers();
  ASSERT_EQ(open(true), "");
  EXPECT_EQ(signer.calls, 1);
  EXPECT_NE(signer.thread, std::this_thread::get_id()) << "the call's own frame thread carries the open";
  EXPECT_FALSE(signer.on_worker) << "a callback of the caller never runs on a device's worker";
  const auto seen = eventually_verified();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->mac_signature_ok);
}

TEST_F(NetworkOpen, ASignerThatRefusesEndsTheOpenAndThePhoneGetsNoThirdMessage) {
  signer.agree = false;
  phone_verifies(misbehaving());
  EXPECT_EQ(open(true),
            "the pairing couldn't be verified: The pairing's signer didn't sign: the key's holder didn't sign");
  EXPECT_EQ(signer.calls, 1);
  EXPECT_FALSE(outcome()) << "the phone saw an M3";
}

TEST_F(NetworkOpen, APhoneThatFailsToProveItselfIsToldNothing) {
  struct Case {
    const char* name;
    std::function<void(VerifyMisbehaviour&)> bad;
    std::string reason;
  } cases[] = {
      {"another identity", [](VerifyMisbehaviour& b) { b.claimed_identifier = "F00DF00D-0000-4000-8000-OTHERPHONE01"; },
       "pair-verify identifier"},
      {"signature by another key", [](VerifyMisbehaviour& b) { b.bad_signature = true; }, "pair-verify signature"},
      {"a 31-byte ephemeral key", [](VerifyMisbehaviour& b) { b.short_ephemeral = true; }, "pair-verify answer"},
  };
  for (const Case& c : cases) {
    VerifyMisbehaviour behaviour = misbehaving();
    c.bad(behaviour);
    phone_verifies(behaviour);
    EXPECT_EQ(open(true), not_the_device(c.reason)) << c.name;
    EXPECT_EQ(signer.calls, 0) << c.name << ": the signer must never be called";
    EXPECT_FALSE(outcome()) << c.name;
  }
}

TEST_F(NetworkOpen, APhoneThatRefusesBeforeProvingItselfIsToldSo) {
  VerifyMisbehaviour behaviour = misbehaving();
  behaviour.refuse_m1 = true;
  phone_verifies(behaviour);
  EXPECT_EQ(open(), not_the_device("refused before proving itself"));
  const auto seen = eventually_verified();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->verify_failed_notices, 1u);
}

TEST_F(NetworkOpen, APhoneThatRefusesThePairingSaysItProvedItselfAndRefused) {
  for (bool rejection : {false, true}) {
    VerifyMisbehaviour behaviour = misbehaving();
    (rejection ? behaviour.reject_m3 : behaviour.refuse_m3) = true;
    phone_verifies(behaviour);
    EXPECT_EQ(open(), "the device doesn't accept this pairing: it proved itself and refused it") << rejection;
  }
}

TEST_F(NetworkOpen, AListenerPortAbove65535IsRefusedNotCut) {
  VerifyMisbehaviour behaviour = misbehaving();
  behaviour.port = 65536 + phone.tunnel_listener().port();
  phone_answers(behaviour);
  const std::string text = open();
  EXPECT_TRUE(text.starts_with(R"(tunnel listener: UnexpectedResponse("missing createListener.port in response: )"))
      << text;
  EXPECT_FALSE(phone.tunnel_listener().handshake_done()) << "the port was cut to 16 bits and dialled";
}

TEST_F(NetworkOpen, ARecordTheOpenCannotUseFailsBeforeAnyConnection) {
  RpPairingFile without_key = RpPairingFile::generate("brindle-open-test");
  const pelorus::Bytes bytes = without_key.to_bytes();
  char* err = nullptr;
  EXPECT_EQ(br_device_open("127.0.0.1", phone.pairing_endpoint().port(), bytes.data(), bytes.size(), &err), nullptr);
  EXPECT_EQ(take(err),
            "this pairing doesn't hold the device's key (it was made before Brindle checked who answers): pair again");
  const std::string unreadable = "<plist><dict/></plist>";
  err = nullptr;
  EXPECT_EQ(br_device_open("127.0.0.1", phone.pairing_endpoint().port(),
                           reinterpret_cast<const std::uint8_t*>(unreadable.data()), unreadable.size(), &err),
            nullptr);
  const std::string text = take(err);
  EXPECT_TRUE(text.starts_with("this pairing doesn't hold the device's key in a form Brindle reads (Plist(")) << text;
  EXPECT_TRUE(text.ends_with("): pair again")) << text;
}

// Openings that need no phone behind the address.
class OpenWithoutPhone : public ::testing::Test {
 protected:
  ~OpenWithoutPhone() override { limits() = saved; }

  std::string open(std::uint16_t port) {
    RpPairingFile record = RpPairingFile::generate("brindle-open-test");
    record.set_peer_public_key(pelorus::crypto::ed25519_generate(pelorus::crypto::system_random()).public_key);
    const pelorus::Bytes bytes = record.to_bytes();
    char* err = nullptr;
    BRDevice* device = br_device_open("127.0.0.1", port, bytes.data(), bytes.size(), &err);
    EXPECT_EQ(device, nullptr);
    br_device_close(device);
    return take(err);
  }

  Limits saved = limits();
};

TEST_F(OpenWithoutPhone, ARefusedConnectionGivesTheSystemsText) {
  asio::io_context io;
  asio::ip::tcp::acceptor closed(io, {asio::ip::address_v4::loopback(), 0});
  const std::uint16_t port = closed.local_endpoint().port();
  closed.close();
  EXPECT_EQ(open(port), "RemotePairing port: Connection refused");
}

TEST_F(OpenWithoutPhone, APhoneThatNeverAnswersRunsIntoTheOpenLimit) {
  limits().open = 300ms;
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  // The connection is accepted by the kernel and then nothing is ever said.
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(open(listener.local_endpoint().port()), "timed out");
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST_F(OpenWithoutPhone, AnAddressThatTakesNoConnectionRunsIntoTheDialLimit) {
  limits().dial = 200ms;
  // A listener whose accept queue is full: the kernel drops further connection requests.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(client);
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(open(ntohs(address.sin_port)), "RemotePairing address didn't respond");
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

TEST(VerifyWords, NameWhatWentWrongInPairVerify) {
  using pelorus::remote_pairing::make_error;
  struct Case {
    pelorus::PelorusError error;
    std::string text;
  } cases[] = {
      {make_error(RemotePairingError::pairing_rejected("no")),
       "the pairing couldn't be verified: rejected by what answered"},
      {make_error(RemotePairingError::pair_verify_failed()),
       "the device doesn't accept this pairing: it proved itself and refused it"},
      {make_error(RemotePairingError::peer_not_verified("pair-verify signature")),
       "not the device this pairing was made with: what answers at fd00::1:49152 didn't prove itself (pair-verify "
       "signature); it was told nothing of this Mac's and sent no input"},
      {make_error(RemotePairingError::signer_refused("the key's holder didn't sign")),
       "the pairing couldn't be verified: The pairing's signer didn't sign: the key's holder didn't sign"},
      {pelorus::PelorusError::socket(std::make_error_code(std::errc::connection_reset)),
       "the pairing couldn't be verified: device socket io failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(verify_words(c.error, "fd00::1", 49152), c.text);
}

TEST(KeepTravelTunnel, TurnsOnKeepaliveOnlyForTailscaleAddresses) {
  asio::io_context io;
  asio::ip::tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});
  struct Case {
    const char* host;
    bool keepalive;
  } cases[] = {
      {"100.64.0.1", true},         {"100.127.255.254", true},        {"100.100.100.100", true},
      {"100.128.0.1", false},       {"100.63.255.255", false},        {"10.64.0.1", false},
      {"fd7a:115c:a1e0::1", false}, {"phone.tail1234.ts.net", false},
  };
  for (const Case& c : cases) {
    asio::ip::tcp::socket socket(io);
    socket.connect(listener.local_endpoint());
    EXPECT_FALSE(keep_travel_tunnel(c.host, socket)) << c.host;
    int on = 0, idle = 0;
    socklen_t size = sizeof on;
    ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_KEEPALIVE, &on, &size);
    size = sizeof idle;
    ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    EXPECT_EQ(on != 0, c.keepalive) << c.host;
    if (c.keepalive) {
      EXPECT_EQ(idle, 8) << c.host;
    }
    listener.accept().close();
  }
}

}  // namespace
}  // namespace brindle_device::network
