/*
 * Tests the phone's side of pairing and its RemotePairing port against the library's own Mac code.
 * The first tests pair through a real listener and check the code format; the PairingPortTest ones
 * skip that exchange by writing matching records on both sides. Their Mac is either the library's
 * client, for sessions that should pass, or a script sending raw frames, for those that should be
 * refused. The tunnel callback only notes the session key and returns a fixed port, so the tests
 * can tell whether and for which key a listener was asked for.
 */
#include "tools/phone/device/pairing_port.hpp"

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "brindle_device.h"
#include "core/streams.hpp"
#include "remote_pairing/client.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "remote_pairing/socket.hpp"
#include "tests/support/brindle/listening_mac.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/device/pairing_setup.hpp"
#include "tools/phone/remote_pairing/frames.hpp"

namespace tools::phone::device {
namespace {

using namespace std::chrono_literals;
using pelorus::remote_pairing::RemotePairingClient;
using pelorus::remote_pairing::RpPairingFile;
using pelorus::remote_pairing::RpPairingSocket;

// Returns a path and does not create the folder. The process id keeps parallel runs apart, and
// removing leftovers makes sure that the phone starts without a stored record.
std::filesystem::path freshFolder(const std::string& name) {
  auto folder = std::filesystem::temp_directory_path() / ("valtric-phone-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  return folder;
}

TEST(PhonePairing, PairsThroughTheMacsOwnListenerAndKeepsTheRecord) {
  const auto folder = freshFolder("pairs");
  PhoneRecord record = PhoneRecord::open(folder, "Test Phone");
  brindle_device::testing::ListeningMac listening;
  asio::io_context io;
  const HostRecord host = pelorus::testing::run(
      io,
      pairWithMac(
          {asio::ip::make_address("::1"), listening.port()}, [&] { return listening.code(); }, record.identity()),
      8s);
  record.saveHost(host);

  const std::string reply = listening.reply();
  const auto paired = nlohmann::json::parse(reply);
  ASSERT_EQ(paired["ok"], true) << reply;
  const std::string macRecord = paired["pairing"];
  const RpPairingFile mac = RpPairingFile::from_bytes(pelorus::as_bytes(macRecord));
  // Each side's record is compared with the other's: the phone must hold the Mac's identifier and
  // public key, and the Mac the phone's identifier.
  EXPECT_EQ(host.identifier, mac.identifier());
  EXPECT_EQ(host.publicKey, pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end()));
  EXPECT_EQ(mac.peer_identifier(), record.identity().identifier) << "the Mac keeps the phone's identity";

  // A second open of the same folder shows that host and identity were written to disk and that no
  // new identity is made when one exists.
  const PhoneRecord reopened = PhoneRecord::open(folder, "Test Phone");
  ASSERT_TRUE(reopened.host());
  EXPECT_EQ(reopened.host()->publicKey, host.publicKey);
  EXPECT_EQ(reopened.identity().keys.public_key, record.identity().keys.public_key);
  EXPECT_EQ(reopened.identity().identifier, record.identity().identifier);
  // The record must be readable and writable by its owner alone, so the comparison is exact and
  // any further permission bit fails it.
  EXPECT_EQ(std::filesystem::status(folder / "phone.json").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(folder);
}

TEST(PhonePairing, RefusesACodeThatIsNotSixDigitsBeforeSendingIt) {
  EXPECT_TRUE(isPairingCode("012345"));
  // The wrong codes are empty, one digit short, one too many, with a letter, and with a space that
  // brings five digits to six characters. A leading zero is valid, as in "012345", so the code has
  // to stay text.
  for (const char* code : {"", "12345", "1234567", "12a456", " 12345"}) EXPECT_FALSE(isPairingCode(code)) << code;
}

// A phone paired with `mac`, serving its RemotePairing port on loopback; each test's Mac is the
// library's own client, or a script where the Mac misbehaves.
struct PairingPortTest : pelorus::testing::AsyncTest {
  // Writes the pairing straight into both records: the phone gets the Mac's identifier and key,
  // the Mac the phone's. The phone's identity is read before its record is moved into the port.
  PairingPortTest() {
    PhoneRecord record = PhoneRecord::open(folder, "Test Phone");
    record.saveHost({mac.identifier(), pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end())});
    mac.set_peer_public_key(record.identity().keys.public_key);
    mac.set_peer_identifier(record.identity().identifier);
    port = std::make_unique<PairingPort>(
        executor(), std::move(record), asio::ip::make_address("127.0.0.1"),
        [this](const std::string& line) { log.push_back(line); },
        [this](const pelorus::Bytes& key) {
          // Kept to compare with the client's own session key. Nothing listens on 40000; the
          // number only has to come back to the Mac unchanged.
          keys.push_back(key);
          return std::uint16_t{40000};
        });
    port->start();
  }
  ~PairingPortTest() override {
    // The port's coroutines use its members, so the port is stopped and the work drained while it
    // still exists.
    port->stop();
    drain();
    std::filesystem::remove_all(folder);
  }

  asio::awaitable<std::unique_ptr<pelorus::TcpStream>> dial() {
    co_return co_await pelorus::connect_tcp(executor(), {asio::ip::make_address("127.0.0.1"), port->port()});
  }

  // The library's own Mac: handshake, pair-verify, the tunnel listener.
  asio::awaitable<std::uint16_t> verify(RpPairingFile record) {
    RemotePairingClient client(RpPairingSocket(co_await dial(), pelorus::remote_pairing::kOriginHost), "host-id");
    co_await client.attempt_pair_verify();
    co_await client.validate_pairing(record);
    const std::uint16_t listener = co_await client.create_tcp_listener();
    // Read after the listener was granted, so it is the key of the session that just passed.
    last_key = client.encryption_key();
    co_return listener;
  }

  // Sends raw frame bodies, then reads until the phone ends the connection.
  asio::awaitable<void> send_raw(std::vector<std::string> bodies) {
    auto stream = co_await dial();
    for (const auto& body : bodies) co_await stream->write_all(remote_pairing::frame_bytes(body));
    try {
      // Only an exception leaves this loop: reading fails once the phone has closed the
      // connection, and that is the expected end.
      for (;;) co_await remote_pairing::read_frame_text(*stream);
    } catch (const std::exception&) {
    }
  }

  // Waits until the port logged a line.
  void wait_for_log() {
    // Returns at once if a line is there, otherwise runs the context in steps of 10 ms up to 200
    // times, so for about 2 seconds at most.
    for (int i = 0; i < 200 && log.empty(); ++i) io.run_for(10ms);
  }

  // The running test's name goes into the path, so tests in one process do not share a record.
  // This is initialized before the constructor's body opens the record in it.
  std::filesystem::path folder =
      freshFolder("port-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  RpPairingFile mac = RpPairingFile::generate("mac-host");
  std::unique_ptr<PairingPort> port;
  std::vector<std::string> log;
  std::vector<pelorus::Bytes> keys;
  pelorus::Bytes last_key;
};

TEST_F(PairingPortTest, TheMacThatPairedGetsTheListenerOpenedForItsSessionKey) {
  EXPECT_EQ(run(verify(mac)), 40000);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], last_key);
  // The first session must leave the port able to serve a second one with the same record.
  EXPECT_EQ(run(verify(mac)), 40000) << "a second session, after the first";
  drain();
  EXPECT_EQ(port->verifiedConnections(), 2u);
  // The message is only evaluated when the check fails, so front() is not called on an empty log.
  EXPECT_TRUE(log.empty()) << log.front();
}

// ordered_json keeps keys in the order they are inserted, and the order matters here: the phone
// refuses keys that come in another one.
std::string plainFrame(const nlohmann::ordered_json& payload, std::uint64_t sequence,
                       const std::string& origin = "host") {
  nlohmann::ordered_json frame;
  frame["message"]["plain"]["_0"] = payload;
  frame["originatedBy"] = origin;
  frame["sequenceNumber"] = sequence;
  return frame.dump();
}

// The version is a JSON value and not a number, so a case can send 20 or the text "19".
// hostOptions is inserted before wireProtocolVersion, the order the phone accepts.
nlohmann::ordered_json handshake(nlohmann::ordered_json version = 19) {
  nlohmann::ordered_json hs;
  hs["request"]["_0"]["handshake"]["_0"]["hostOptions"]["attemptPairVerify"] = true;
  hs["request"]["_0"]["handshake"]["_0"]["wireProtocolVersion"] = version;
  return hs;
}

TEST_F(PairingPortTest, BadInputEndsThatConnectionWithALineNamingTheFieldAndThePortServesOn) {
  // The same two keys as in handshake() with the same values, only inserted the other way round.
  nlohmann::ordered_json swapped;
  swapped["request"]["_0"]["handshake"]["_0"]["wireProtocolVersion"] = 19;
  swapped["request"]["_0"]["handshake"]["_0"]["hostOptions"]["attemptPairVerify"] = true;
  nlohmann::ordered_json notVerifying = handshake();
  // Assigning to a key that exists keeps its place, so the type of the value is the only thing
  // wrong.
  notVerifying["request"]["_0"]["handshake"]["_0"]["hostOptions"]["attemptPairVerify"] = "yes";
  nlohmann::ordered_json extra = handshake();
  extra["request"]["_0"]["handshake"]["_0"]["tunnel"] = 1;
  // Each case pairs the frames to send with the text its log line must contain. In the replay case
  // the first frame is accepted as number 0, and the second fails because 1 is due.
  const struct {
    const char* name;
    std::vector<std::string> bodies;
    std::string field;
  } cases[] = {
      {"not JSON", {"{\"message\":"}, "message is not JSON"},
      {"another protocol version", {plainFrame(handshake(20), 0)}, "request._0.handshake._0.wireProtocolVersion is 20"},
      {"the version as text", {plainFrame(handshake("19"), 0)}, "wireProtocolVersion is not an unsigned integer"},
      {"keys out of order", {plainFrame(swapped, 0)}, "request._0.handshake._0.wireProtocolVersion is out of order"},
      {"a key too many", {plainFrame(extra, 0)}, "request._0.handshake._0.tunnel is not expected"},
      {"a flag of the wrong type", {plainFrame(notVerifying, 0)}, "hostOptions.attemptPairVerify is not a boolean"},
      {"the phone's own origin", {plainFrame(handshake(), 0, "device")}, "originatedBy is \"device\""},
      {"a first message not numbered 0", {plainFrame(handshake(), 1)}, "sequenceNumber is 1, expected 0"},
      {"a replayed message",
       {plainFrame(handshake(), 0), plainFrame(handshake(), 0)},
       "sequenceNumber is 0, expected 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the size check below counts the lines of this connection
    // alone.
    log.clear();
    run(send_raw(c.bodies));
    wait_for_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find(c.field), std::string::npos) << log[0];
  }
  EXPECT_EQ(run(verify(mac)), 40000) << "the port still serves a Mac that speaks well";
}

TEST_F(PairingPortTest, AMacWithAnotherKeyIsRefusedAfterItsWrongProof) {
  // Has the same identifier as the paired Mac but keys of its own, so the signature is what gives
  // it away. It is given the phone's key and identifier, so it can accept the phone's half of the
  // exchange and go on to send its own proof.
  RpPairingFile stranger = RpPairingFile::generate("mac-host");
  stranger.set_peer_public_key(mac.peer_public_key());
  stranger.set_peer_identifier(mac.peer_identifier());
  EXPECT_THROW(run(verify(stranger)), pelorus::PelorusError);
  // The client can fail before the phone has logged its refusal, hence the wait.
  wait_for_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("M3.EncryptedData.Signature"), std::string::npos) << log[0];
  EXPECT_TRUE(keys.empty()) << "no listener for a Mac that did not prove itself";
  // The refusal must not change the stored pairing: the right Mac still gets its listener.
  EXPECT_EQ(run(verify(mac)), 40000);
}

}  // namespace
}  // namespace tools::phone::device
