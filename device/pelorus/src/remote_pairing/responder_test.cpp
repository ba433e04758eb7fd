/*
 * Runs the Mac's PairableHost against a simulated phone over a pipe pair and checks what each side
 * ends up with. The fixture owns both ends: start_phone() spawns the phone as a coroutine, run()
 * drives accept() on the same executor, and drain() lets the phone finish. The phone can be told
 * to misbehave at a chosen message, and expect_failure() then checks the Mac's error and that the
 * record holds no peer data. Some tests skip the simulated phone and write raw frames, or call the
 * free functions directly.
 */
#include "remote_pairing/responder.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/streams.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/remote_pairing/expect_error.hpp"
#include "tools/phone/remote_pairing/frames.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelorus::remote_pairing {
namespace {

using tools::phone::remote_pairing::MacMessageRefused;
using tools::phone::remote_pairing::PairableMac;
using tools::phone::remote_pairing::PhonePairing;
using tools::phone::remote_pairing::SetupMisbehaviour;
using tools::phone::remote_pairing::SetupOutcome;
using Kind = PelorusError::Kind;

// Shared state for the coroutine tests. Mac and phone run on one executor and meet only through
// the pipe and the members below, so start the phone before run(); accept() would otherwise wait
// for a handshake nobody sends.
struct PairSetupTest : pelorus::testing::AsyncTest {
  PairSetupTest() {
    auto [a, b] = make_pipe_pair(executor());
    // A name that is not the model and a udid that is not the identifier: the phone tells them apart.
    info.name = "Studio";
    info.udid = "MAC-UDID";
    info.identifier = "MAC-IDENT";
    info.alt_irk.fill(0x3A);
    host = std::make_unique<PairableHost>(RpPairingSocket(std::move(a), kOriginDevice), info);
    phone_stream = std::move(b);
    phone = std::make_unique<PhonePairing>(*phone_stream);
  }

  // Lets coroutines still waiting on the streams finish before the streams go.
  ~PairSetupTest() override {
    // Dropping the host and closing the phone's end wakes pending reads; restart() is needed
    // because an io_context that has run out of work or been stopped doesn't poll again.
    host.reset();
    if (phone_stream) phone_stream->close();
    io.restart();
    io.poll();
  }

  // Stands in for the user's screen: the code is copied, because the Mac wipes its own string
  // after the callback returns.
  CodeCallback remember_code() {
    return [this](const std::string& c) -> asio::awaitable<void> {
      shown_codes.push_back(c);
      co_return;
    };
  }

  // What the phone knows of the Mac: what the Mac was given.
  PairableMac known_mac() const {
    return {info.name, info.model, info.udid, info.identifier, info.allows_pinless_pairing, info.wire_protocol_version};
  }

  // Runs the phone beside the Mac; the phone's outcome lands in `outcome`, or what it refused in
  // `refused`.
  void start_phone(SetupMisbehaviour bad = {}, std::optional<PairableMac> mac = std::nullopt) {
    if (!mac) mac = known_mac();
    // The lambda captures nothing and gets its data as parameters: those are copied into the
    // coroutine frame, while captures would vanish with the temporary lambda at the end of this
    // statement.
    spawn([](PairSetupTest* t, SetupMisbehaviour bad, PairableMac mac) -> asio::awaitable<void> {
      try {
        t->outcome = co_await t->phone->pair_setup([t] { return t->shown_codes.at(0); }, mac, bad);
      } catch (const MacMessageRefused& e) {
        t->refused = e.field();
        // Closing the stream ends the Mac's pending read; without it accept() would wait for a
        // message that never comes.
        t->phone_stream->close();
      }
    }(this, bad, *mac));
  }

  // The Mac fails as `display` says, and nothing about the phone is stored.
  void expect_failure(SetupMisbehaviour bad, const std::string& display) {
    start_phone(bad);
    try {
      run(host->accept(record, remember_code()));
      ADD_FAILURE() << "pair-setup succeeded; expected " << display;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.display(), display) << e.debug();
    }
    EXPECT_FALSE(record.peer_public_key());
    EXPECT_FALSE(record.peer_identifier());
    EXPECT_FALSE(record.alt_irk());
    EXPECT_FALSE(host->last_peer());
    // Destroying the host drops its end of the pipe, so a phone still waiting for an answer stops
    // waiting. Others are finished by then, so drain() may throw a Socket error or nothing.
    host.reset();
    try {
      drain();  // the phone, still waiting, reads the end of the stream
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), Kind::Socket) << e.debug();
    }
  }

  PairableHostInfo info;
  std::unique_ptr<PairableHost> host;
  ReadWritePtr phone_stream;
  std::unique_ptr<PhonePairing> phone;
  RpPairingFile record = RpPairingFile::generate("mac-host");
  std::vector<std::string> shown_codes;
  std::optional<SetupOutcome> outcome;
  std::string refused;
};

TEST_F(PairSetupTest, PairsAndStoresThePhone) {
  start_phone();
  PeerDevice peer = run(host->accept(record, remember_code()));
  drain();
  ASSERT_EQ(shown_codes.size(), 1u);
  EXPECT_EQ(shown_codes[0].size(), 6u);
  EXPECT_EQ(shown_codes[0].find_first_not_of("0123456789"), std::string::npos);

  const tools::phone::remote_pairing::PhoneIdentity& id = phone->identity();
  EXPECT_EQ(peer, (PeerDevice{id.alt_irk, id.account_id, id.model, id.name, id.udid}));
  EXPECT_EQ(record.peer_public_key(), id.keys.public_key);
  EXPECT_EQ(record.peer_identifier(), id.identifier);
  EXPECT_EQ(record.alt_irk(), id.alt_irk);
  EXPECT_EQ(host->session_key().size(), 64u);
  EXPECT_EQ(host->last_peer(), peer);

  ASSERT_TRUE(outcome);
  // Both flags come from the phone's own checks, so they show that M4 and M6 hold up on the other
  // side and not just that the Mac was content.
  EXPECT_TRUE(outcome->server_proof_ok);
  EXPECT_TRUE(outcome->mac_signature_ok);
  EXPECT_EQ(outcome->mac_identifier, record.identifier());
  EXPECT_EQ(outcome->mac_public_key, Bytes(record.e_public_key().begin(), record.e_public_key().end()));
  std::vector<std::string> keys;
  for (const auto& [k, v] : outcome->mac_info) keys.push_back(k);
  // The comparison covers the order too: the keys must arrive in the order in which
  // build_accessory_identity_tlv() inserts them.
  EXPECT_EQ(keys, (std::vector<std::string>{"altIRK", "btAddr", "mac", "remotepairing_serial_number", "accountID",
                                            "remotepairing_udid", "model", "name"}));
  EXPECT_EQ(*outcome->mac_info.get_data("altIRK"), Bytes(16, 0x3A));
  EXPECT_EQ(*outcome->mac_info.get_string("btAddr"), "11:22:33:44:55:66");
  EXPECT_EQ(*outcome->mac_info.get_string("accountID"), record.identifier());
  EXPECT_EQ(*outcome->mac_info.get_string("remotepairing_udid"), "MAC-UDID");
  // Four messages leave the Mac: the handshake reply, M2, M4 and M6. They are numbered from 0 and
  // carry the origin set on the socket.
  EXPECT_EQ(outcome->mac_sequence_numbers, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(outcome->mac_origins, (std::vector<std::string>(4, "device")));
}

// The phone holds the handshake reply and M6 against what it knows of the Mac, field by field.
TEST_F(PairSetupTest, APhoneThatKnowsTheMacOtherwiseRefusesNamingTheField) {
  // `change` alters what the phone expects, not what the Mac sends. Three cases swap in another of
  // the Mac's own values, so a reply with two fields mixed up would be noticed.
  struct Case {
    void (*change)(PairableMac&);
    std::string field;
  };
  const Case cases[] = {
      {[](PairableMac& m) { m.name = m.model; }, "response._1.handshake._0.peerDeviceInfo.name"},
      {[](PairableMac& m) { m.udid = m.identifier; }, "response._1.handshake._0.peerDeviceInfo.udid"},
      {[](PairableMac& m) { m.identifier = m.udid; }, "response._1.handshake._0.peerDeviceInfo.identifier"},
      {[](PairableMac& m) { m.model = "Mac16,1"; }, "response._1.handshake._0.peerDeviceInfo.model"},
      {[](PairableMac& m) { m.allows_pinless_pairing = true; },
       "response._1.handshake._0.deviceOptions.allowsPinlessPairing"},
      {[](PairableMac& m) { m.wire_protocol_version = 19; }, "response._1.handshake._0.wireProtocolVersion"},
  };
  for (const Case& c : cases) {
    // Each case needs new streams, host and phone, since a phone that refuses closes its end.
    auto [a, b] = make_pipe_pair(executor());
    host = std::make_unique<PairableHost>(RpPairingSocket(std::move(a), kOriginDevice), info);
    phone_stream = std::move(b);
    phone = std::make_unique<PhonePairing>(*phone_stream);
    refused.clear();
    PairableMac known = known_mac();
    c.change(known);
    start_phone({}, known);
    EXPECT_THROW(run(host->accept(record, remember_code())), PelorusError) << c.field;
    EXPECT_EQ(refused, c.field);
    // The phone is done with its stream before the next case takes it, whatever the Mac did.
    host.reset();
    phone_stream->close();
    try {
      drain();
    } catch (const PelorusError&) {
    }
  }
}

TEST_F(PairSetupTest, WrongCodeIsToldAndFails) {
  // The Mac answers the failed proof with an error entry before it gives up, and the phone's
  // outcome records it.
  expect_failure({.wrong_code = true}, "SRP auth failed");
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->refused_with_error);
}

TEST_F(PairSetupTest, WrongProofIsToldAndFails) {
  expect_failure({.bad_proof = true}, "SRP auth failed");
  EXPECT_TRUE(outcome->refused_with_error);
}

// A = N makes S = 0 whatever the code; it is refused without an answer.
TEST_F(PairSetupTest, ClientValueZeroModuloN) {
  expect_failure({.zero_public = true}, "SRP auth failed");
  EXPECT_FALSE(outcome) << "the phone got an answer to M3";
}

TEST_F(PairSetupTest, BadPhoneSignature) {
  expect_failure({.bad_signature = true}, "Peer not verified: pair-setup signature");
}

TEST_F(PairSetupTest, SmallOrderPhoneKey) {
  // The key is refused before its signature is examined, hence a different message from the
  // bad-signature test.
  expect_failure({.small_order_key = true}, "Peer not verified: pair-setup public key");
}

TEST_F(PairSetupTest, UndecryptableM5) { expect_failure({.corrupt_m5 = true}, "Chacha encryption error"); }

TEST_F(PairSetupTest, InfoWithoutUdid) {
  // The missing field is found while parsing the description, ahead of the key and signature
  // checks.
  expect_failure({.omit_udid = true},
                 "unexpected response from device: missing string field `remotepairing_udid` in peer device info");
}

TEST_F(PairSetupTest, ReplayedAndReorderedMessages) {
  // M3 arrives a second time where M5 is due. Its state byte gives it away before any decryption
  // is tried.
  expect_failure({.replay_m3_as_m5 = true},
                 "unexpected response from device: unexpected pair-setup state: expected 5, got Some(3)");
}

TEST_F(PairSetupTest, RepeatedM1) {
  expect_failure({.repeat_m1 = true},
                 "unexpected response from device: unexpected pair-setup state: expected 3, got Some(1)");
}

TEST_F(PairSetupTest, WithoutPhoneKeyTheRecordKeepsNoKey) {
  start_phone({.omit_public_key = true});
  // accept() succeeds here: a phone that sends no key can't be verified, so the record takes only
  // its alt IRK.
  run(host->accept(record, remember_code()));
  drain();
  EXPECT_FALSE(record.peer_public_key());
  EXPECT_FALSE(record.peer_identifier());
  EXPECT_EQ(record.alt_irk(), phone->identity().alt_irk);
}

TEST_F(PairSetupTest, PhoneAskingForPairVerifyIsTurnedAway) {
  // A raw frame is enough, as the Mac refuses the handshake before pair-setup starts. No code is
  // chosen by then, which the empty shown_codes below confirms.
  spawn([](ReadWrite& s) -> asio::awaitable<void> {
    nlohmann::json m = tools::phone::remote_pairing::plain_message(
        {{"request", {{"_0", {{"handshake", {{"_0", {{"hostOptions", {{"attemptPairVerify", true}}}}}}}}}}}}, "host",
        0);
    co_await tools::phone::remote_pairing::write_frame(s, m);
  }(*phone_stream));
  testing::expect_error([&] { run(host->accept(record, remember_code())); }, Kind::UnexpectedResponse,
                        "unexpected response from device: device requested pair-verify; only device-initiated "
                        "pair-setup is supported");
  EXPECT_TRUE(shown_codes.empty());
}

TEST_F(PairSetupTest, MalformedPairingData) {
  // The cases fail at successive stages: the first two before any TLV is parsed, the next two
  // inside the parser, and the last two in the state check, where the Mac waits for M1.
  struct Case {
    nlohmann::json payload;
    std::string display;
  } cases[] = {
      {{{"event", {{"_0", {{"other", 1}}}}}},
       "unexpected response from device: missing event._0.pairingData._0.data in device message"},
      {{{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "***"}}}}}}}}}},
       "unexpected response from device: failed to deserialize pairing data bytes"},
      {{{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "BgUB"}}}}}}}}}}, "Malformed TLV"},
      {{{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "HgA="}}}}}}}}}}, "Unknown TLV: 30"},
      {{{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "BgEC"}}}}}}}}}},
       "unexpected response from device: unexpected pair-setup state: expected 1, got Some(2)"},
      {{{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "AAEA"}}}}}}}}}},
       "unexpected response from device: unexpected pair-setup state: expected 1, got None"},
  };
  for (const Case& c : cases) {
    auto [a, b] = make_pipe_pair(executor());
    PairableHost fresh(RpPairingSocket(std::move(a), kOriginDevice), info);
    spawn([](ReadWrite& s, nlohmann::json payload) -> asio::awaitable<void> {
      nlohmann::json hello = tools::phone::remote_pairing::plain_message(
          {{"request", {{"_0", {{"handshake", {{"_0", nlohmann::json::object()}}}}}}}}, "host", 0);
      co_await tools::phone::remote_pairing::write_frame(s, hello);
      co_await tools::phone::remote_pairing::read_frame(s);
      nlohmann::json data = tools::phone::remote_pairing::plain_message(payload, "host", 1);
      co_await tools::phone::remote_pairing::write_frame(s, data);
    }(*b, c.payload));
    try {
      run(fresh.accept(record, remember_code()));
      ADD_FAILURE() << "accepted " << c.payload.dump();
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.display(), c.display);
    }
  }
  EXPECT_FALSE(record.peer_public_key());
}

TEST(PairSetupPieces, ChunkTlvAndStateChecks) {
  using tlv::PairingDataComponentType;
  // 384 bytes make 255 and 129; empty input makes no entry, and exactly 255 bytes make one without
  // an empty second.
  auto chunks = chunk_tlv(PairingDataComponentType::PublicKey, Bytes(384, 7));
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].value.size(), 255u);
  EXPECT_EQ(chunks[1].value.size(), 129u);
  EXPECT_TRUE(chunk_tlv(PairingDataComponentType::PublicKey, Bytes{}).empty());
  EXPECT_EQ(chunk_tlv(PairingDataComponentType::Proof, Bytes(255, 1)).size(), 1u);

  std::vector<tlv::TLV8Entry> empty_state{{{}, PairingDataComponentType::State}};
  testing::expect_error([&] { expect_state(empty_state, 3); }, Kind::UnexpectedResponse,
                        "unexpected response from device: unexpected pair-setup state: expected 3, got None");
  std::vector<tlv::TLV8Entry> error{{{6}, PairingDataComponentType::State},
                                    {{2}, PairingDataComponentType::ErrorResponse}};
  testing::expect_error([&] { ensure_no_error(error); }, Kind::UnexpectedResponse,
                        "unexpected response from device: device returned pairing error: [TLV8Entry { tlv_type: "
                        "State, value: [6] }, TLV8Entry { tlv_type: ErrorResponse, value: [2] }]");
}

TEST_F(PairSetupTest, PinlessPairingUsesTheConfiguredCode) {
  // The host built by the fixture holds its own copy of `info`, so the change takes effect only in
  // a new host. The code differs from kDefaultPinlessCode to show that the constructor argument is
  // used, and the callback still receives it.
  info.allows_pinless_pairing = true;
  auto [a, b] = make_pipe_pair(executor());
  host = std::make_unique<PairableHost>(RpPairingSocket(std::move(a), kOriginDevice), info, crypto::system_random(),
                                        "314159");
  phone_stream = std::move(b);
  phone = std::make_unique<PhonePairing>(*phone_stream);
  start_phone();
  run(host->accept(record, remember_code()));
  EXPECT_EQ(shown_codes, (std::vector<std::string>{"314159"}));
}

// A scripted random source: the code comes from the first four bytes.
struct FixedRandom : crypto::RandomSource {
  std::uint32_t first;
  bool used = false;
  explicit FixedRandom(std::uint32_t v) : first(v) {}
  std::uint8_t counter = 0;
  // Yields a repeatable byte pattern, 13, 180, 91 and so on, that moves on with each call, so
  // another draw of b differs from the last. The scripted number replaces the first request of
  // exactly four bytes; the 16-byte salt drawn before it is left alone.
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = static_cast<std::uint8_t>(counter++ * 167 + 13);
    if (!used && out.size() == 4) {
      store_le32(out.data(), first);
      used = true;
    }
  }
};

TEST_F(PairSetupTest, CodeHasLeadingZeros) {
  // 4242 lies below the rejection limit, so the first draw is kept, and the zeros come from the
  // six-digit format.
  FixedRandom random(4242);
  auto [a, b] = make_pipe_pair(executor());
  host = std::make_unique<PairableHost>(RpPairingSocket(std::move(a), kOriginDevice), info, random);
  phone_stream = std::move(b);
  phone = std::make_unique<PhonePairing>(*phone_stream);
  start_phone();
  run(host->accept(record, remember_code()));
  EXPECT_EQ(shown_codes, (std::vector<std::string>{"004242"}));
}

TEST_F(PairSetupTest, NoSecretInLogsOrErrors) {
  LogCapture capture;
  // At trace level the debug messages reach the capture as well; a higher level would drop them
  // and the check would prove less.
  log().set_level(spdlog::level::trace);
  expect_failure({.wrong_code = true}, "SRP auth failed");
  ASSERT_EQ(shown_codes.size(), 1u);
  for (const LogRecord& r : capture.records())
    EXPECT_EQ(r.message.find(shown_codes[0]), std::string::npos) << r.message;
}

}  // namespace
}  // namespace pelorus::remote_pairing
