/*
 * Drives the pairing client against a phone running in the same process, joined to it by an
 * in-memory pipe. For most tests PhonePairing plays the phone, well behaved or with one chosen
 * fault, and records what it saw as the outcome. Tests of malformed messages use small scripted
 * coroutines that read a frame and write a fixed reply. In each case the phone's side is spawned
 * first and makes progress while run drives the client, and drain then lets the phone finish.
 */
#include "remote_pairing/client.hpp"

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/streams.hpp"
#include "plist/codec.hpp"
#include "remote_pairing/remote_pairing_error.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/remote_pairing/expect_error.hpp"
#include "tools/phone/remote_pairing/frames.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace pelorus::remote_pairing {
namespace {

using tools::phone::remote_pairing::PhonePairing;
using tools::phone::remote_pairing::VerifyMisbehaviour;
using tools::phone::remote_pairing::VerifyOutcome;
using Kind = PelorusError::Kind;

// Sets up a client and a phone on the two ends of a pipe, with a record that already holds the
// phone's public key and identifier, as after an earlier pairing. The phone works on the stream
// that phone_stream owns, which is why the stream is declared before it.
struct PairVerifyTest : pelorus::testing::AsyncTest {
  PairVerifyTest() {
    auto [a, b] = make_pipe_pair(executor());
    client = std::make_unique<RemotePairingClient>(RpPairingSocket(std::move(a), kOriginHost), "host-id");
    phone_stream = std::move(b);
    phone = std::make_unique<PhonePairing>(*phone_stream);
    record.set_peer_public_key(phone->identity().keys.public_key);
    record.set_peer_identifier(phone->identity().identifier);
  }

  // Phone coroutines may still be waiting and hold a pointer to this fixture. Dropping the client
  // and closing the stream ends their waits, and the poll lets them run out while the members
  // still exist. The restart comes first because a stopped context would not run anything.
  ~PairVerifyTest() override {
    client.reset();
    if (phone_stream) phone_stream->close();
    io.restart();
    io.poll();
  }

  void start_phone(VerifyMisbehaviour bad = {}) {
    // The lambda captures nothing and takes its state as parameters, which are copied into the
    // coroutine frame. Captures would live in the temporary lambda object and be gone by the time
    // the coroutine resumes.
    spawn([](PairVerifyTest* t, VerifyMisbehaviour bad) -> asio::awaitable<void> {
      Bytes mac_key(t->record.e_public_key().begin(), t->record.e_public_key().end());
      t->outcome = co_await t->phone->pair_verify(mac_key, std::move(bad));
    }(this, std::move(bad)));
  }

  asio::awaitable<std::uint16_t> verify_and_listen() {
    co_await client->attempt_pair_verify();
    co_await client->validate_pairing(record);
    co_return co_await client->create_tcp_listener();
  }

  // The exchange fails as `display` says; the phone then sees the connection end.
  void expect_failure(VerifyMisbehaviour bad, const std::string& display) {
    start_phone(std::move(bad));
    try {
      run(verify_and_listen());
      ADD_FAILURE() << "pair-verify succeeded; expected " << display;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.display(), display) << e.debug();
    }
    // Dropping the client closes the Mac's end. A phone still waiting for the next message then
    // fails with a socket error instead of keeping drain waiting; a phone that has already
    // finished is fine too.
    client.reset();
    try {
      drain();
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), Kind::Socket) << e.debug();
    }
  }

  std::unique_ptr<RemotePairingClient> client;
  ReadWritePtr phone_stream;
  std::unique_ptr<PhonePairing> phone;
  RpPairingFile record = RpPairingFile::generate("mac-host");
  std::optional<VerifyOutcome> outcome;
};

// The full exchange, checked from both ends: the phone must have accepted the Mac's signature and
// identifier, and both sides must hold the same shared secret.
TEST_F(PairVerifyTest, VerifiesAndGetsTheListenerPort) {
  start_phone();
  EXPECT_EQ(run(verify_and_listen()), 62078);
  drain();
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->mac_signature_ok);
  EXPECT_EQ(outcome->mac_identifier, record.identifier());
  EXPECT_EQ(client->encryption_key(), outcome->shared_secret);
  EXPECT_EQ(outcome->listener_key, base64_encode(client->encryption_key()));
  // The nonce counter is separate from the sequence number: the listener request is the fourth
  // message but the first sealed one.
  EXPECT_EQ(outcome->listener_nonce_counter, 0u);
  // Four messages leave the Mac: attemptPairVerify is 0, M1 is 1, M3 is 2 and the sealed
  // createListener is 3.
  EXPECT_EQ(outcome->mac_sequence_numbers, (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(outcome->mac_origins, (std::vector<std::string>(4, "host")));
  EXPECT_EQ(outcome->verify_failed_notices, 0u);
}

// The phone claims a foreign identifier and still passes, because the record has none to compare
// it with. The signature covers the claimed name and matches the recorded key.
TEST_F(PairVerifyTest, WithoutRecordedIdentifierOnlyTheKeyIsChecked) {
  record.set_peer_identifier(std::nullopt);
  start_phone({.claimed_identifier = "SOMEONE-ELSE"});
  EXPECT_EQ(run(verify_and_listen()), 62078);
}

// Encrypted data split over several TLV entries has to be joined before it is opened; opening a
// single piece would fail authentication.
TEST_F(PairVerifyTest, FragmentedEncryptedDataVerifies) {
  start_phone({.fragment_encrypted = true});
  EXPECT_EQ(run(verify_and_listen()), 62078);
}

// Each case switches on one fault, and the expected text shows which check caught it. The short
// key fails the length test and the small-order key fails in the key agreement, yet both give the
// same answer error. The two bad ports are refused alike: a string is not an unsigned integer, and
// 70000 is above 65535.
TEST_F(PairVerifyTest, Failures) {
  struct Case {
    const char* name;
    VerifyMisbehaviour bad;
    std::string display;
  } cases[] = {
      {"bad signature", {.bad_signature = true}, "Peer not verified: pair-verify signature"},
      {"other identifier", {.claimed_identifier = "SOMEONE-ELSE"}, "Peer not verified: pair-verify identifier"},
      {"small-order key", {.small_order_ephemeral = true}, "Peer not verified: pair-verify answer"},
      {"short key", {.short_ephemeral = true}, "Peer not verified: pair-verify answer"},
      {"M3 refused", {.refuse_m3 = true}, "Pair verify failed"},
      {"M3 rejected", {.reject_m3 = true}, "Pair verify failed"},
      {"reply undecryptable", {.corrupt_listener_reply = true}, "Chacha encryption error"},
      {"port a string",
       {.port = "62078"},
       "unexpected response from device: missing createListener.port in response: Dictionary({\"createListener\": "
       "Dictionary({\"port\": String(\"62078\")})})"},
      {"port too large",
       {.port = 70000},
       "unexpected response from device: missing createListener.port in response: Dictionary({\"createListener\": "
       "Dictionary({\"port\": Integer(70000)})})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed exchange ends its connection, so each case gets a new pipe, client and phone.
    auto [a, b] = make_pipe_pair(executor());
    client = std::make_unique<RemotePairingClient>(RpPairingSocket(std::move(a), kOriginHost), "host-id");
    phone_stream = std::move(b);
    // The new phone takes over the old one's identity, so the key and identifier in the record
    // stay right for each case.
    phone = std::make_unique<PhonePairing>(*phone_stream, phone->identity());
    // Cleared so that a result from the case before cannot pass for this one's.
    outcome.reset();
    expect_failure(c.bad, c.display);
  }
}

// The phone's coroutine runs to its end here despite the client's error, so there is an outcome to
// look at. It must have received exactly one failure notice.
TEST_F(PairVerifyTest, RefusalOfM1SendsOneNotice) {
  expect_failure({.refuse_m1 = true}, "Peer not verified: refused before proving itself");
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->verify_failed_notices, 1u);
}

// The same refusal with no phone key on record: the notice is still sent, but the error is the
// general failure, not an unverified peer.
TEST_F(PairVerifyTest, RefusalOfM1WithoutPhoneKey) {
  record.set_peer_public_key(std::nullopt);
  expect_failure({.refuse_m1 = true}, "Pair verify failed");
  EXPECT_EQ(outcome->verify_failed_notices, 1u);
}

// The phone behaves correctly here. The client still stops after M2, because it has no key to
// check the signature with.
TEST_F(PairVerifyTest, RecordWithoutPhoneKeyCannotVerify) {
  record.set_peer_public_key(std::nullopt);
  expect_failure({}, "Peer not verified: pair-verify identity");
}

// The second client has a new ephemeral key, so it derives another verify key and the old M2 does
// not open. That is why the error names the identity and not the signature, which is never
// reached.
TEST_F(PairVerifyTest, ReplayedAnswerFromAnEarlierSessionFails) {
  start_phone();
  run(verify_and_listen());
  // Copied out now, because the second run replaces the outcome.
  Bytes old_m2 = outcome->m2_sent;

  auto [a, b] = make_pipe_pair(executor());
  client = std::make_unique<RemotePairingClient>(RpPairingSocket(std::move(a), kOriginHost), "host-id");
  phone_stream = std::move(b);
  phone = std::make_unique<PhonePairing>(*phone_stream, phone->identity());
  expect_failure({.replayed_m2 = old_m2}, "Peer not verified: pair-verify identity");
}

// Runs the exchange twice with an outside signer, first willing and then refusing. The signer's
// own words must appear in the error of the second run.
TEST_F(PairVerifyTest, OutsideSignerSignsOrRefuses) {
  struct Signer : PairingSigner {
    RpPairingFile* file;
    bool refuse;
    int calls = 0;
    std::variant<crypto::Signature64, std::string> sign(ByteView m) override {
      ++calls;
      if (refuse) return std::string("keychain locked");
      return file->sign(m);
    }
  };
  auto signer = std::make_shared<Signer>();
  // A plain pointer: the record shares ownership of the signer, while the signer just refers back
  // to the record, which must outlive its use.
  signer->file = &record;
  signer->refuse = false;
  record.set_signer(signer);
  start_phone();
  EXPECT_EQ(run(verify_and_listen()), 62078);
  // One signature is enough for a whole exchange, the one that goes into M3.
  EXPECT_EQ(signer->calls, 1);

  auto [a, b] = make_pipe_pair(executor());
  client = std::make_unique<RemotePairingClient>(RpPairingSocket(std::move(a), kOriginHost), "host-id");
  phone_stream = std::move(b);
  phone = std::make_unique<PhonePairing>(*phone_stream, phone->identity());
  signer->refuse = true;
  expect_failure({}, "The pairing's signer didn't sign: keychain locked");
}

// Scripted phone replies to the M1 of a record that knows the phone's key.
struct ScriptedAnswer {
  const char* name;
  nlohmann::json payload;
  bool with_phone_key;
  std::string display;
};

// Without a phone key on record, each broken answer keeps its own error. With one, the same
// answers become the single "pair-verify answer" error, as the "no data" and "bad tlv" pairs show.
// The short key carries three bytes, hence "got 3" in its text.
TEST_F(PairVerifyTest, MalformedAnswersToM1) {
  ScriptedAnswer cases[] = {
      {"no data, key known", {{"event", {{"_0", {{"other", 1}}}}}}, true, "Peer not verified: pair-verify answer"},
      {"no data",
       {{"event", {{"_0", {{"other", 1}}}}}},
       false,
       "unexpected response from device: pairing data response contained neither data nor rejection"},
      {"no event", {{"x", 1}}, false, "unexpected response from device: missing event._0 in pairing data response"},
      {"rejected",
       {{"event",
         {{"_0",
           {{"pairingRejectedWithError", {{"wrappedError", {{"userInfo", {{"NSLocalizedDescription", "Nope"}}}}}}}}}}}},
       false,
       "Pairing rejected: Nope"},
      {"bad base64",
       {{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "@@"}}}}}}}}}},
       false,
       "unexpected response from device: failed to deserialize pair-verify response bytes"},
      {"bad tlv", {{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "BgUB"}}}}}}}}}}, false, "Malformed TLV"},
      {"bad tlv, key known",
       {{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "BgUB"}}}}}}}}}},
       true,
       "Peer not verified: pair-verify answer"},
      {"no key",
       {{"event", {{"_0", {{"pairingData", {{"_0", {{"data", "BgEC"}}}}}}}}}},
       false,
       "unexpected response from device: missing public key in pair-verify TLV data"},
      {"short key",
       {{"event", {{"_0", {{"pairingData", {{"_0", {{"data", base64_encode(Bytes{3, 3, 9, 9, 9})}}}}}}}}}},
       false,
       "not enough bytes, expected 32, got 3"},
  };
  for (ScriptedAnswer& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = make_pipe_pair(executor());
    // A local client per case, so that one failed exchange cannot affect the next. It needs no
    // attempt_pair_verify first, because the scripted phone takes M1 as its first frame.
    RemotePairingClient fresh(RpPairingSocket(std::move(a), kOriginHost), "host-id");
    RpPairingFile file = RpPairingFile::generate("mac");
    if (c.with_phone_key) file.set_peer_public_key(phone->identity().keys.public_key);
    // Reads M1 without looking at it and sends one fixed reply. The payload is passed by value so
    // that the coroutine has its own copy.
    spawn([](ReadWrite& s, nlohmann::json payload) -> asio::awaitable<void> {
      co_await tools::phone::remote_pairing::read_frame(s);
      nlohmann::json m = tools::phone::remote_pairing::plain_message(payload, "device", 0);
      co_await tools::phone::remote_pairing::write_frame(s, m);
    }(*b, c.payload));
    try {
      run(fresh.validate_pairing(file));
      ADD_FAILURE() << "accepted";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.display(), c.display) << e.debug();
    }
  }
}

// The reply has the right outer shape, response._1, but no handshake inside it, so this tests the
// innermost part of the path.
TEST_F(PairVerifyTest, HandshakeReplyMustCarryTheHandshake) {
  spawn([](ReadWrite& s) -> asio::awaitable<void> {
    co_await tools::phone::remote_pairing::read_frame(s);
    nlohmann::json m =
        tools::phone::remote_pairing::plain_message({{"response", {{"_1", {{"other", 1}}}}}}, "device", 0);
    co_await tools::phone::remote_pairing::write_frame(s, m);
  }(*phone_stream));
  testing::expect_error([&] { run(client->attempt_pair_verify()); }, Kind::UnexpectedResponse,
                        "unexpected response from device: missing handshake response in attemptPairVerify");
}

// Before pair-verify the ciphers come from the all-zero key; a scripted phone
// answers each encrypted request with `reply` sealed under the same nonce.
asio::awaitable<void> encrypted_phone(ReadWrite& s, std::vector<std::string> replies,
                                      std::vector<std::uint64_t>* counters) {
  MainCiphers keys = derive_main_ciphers(Bytes(32, 0));
  for (const std::string& reply : replies) {
    nlohmann::json m = co_await tools::phone::remote_pairing::read_frame(s);
    Bytes sealed = *base64_decode(m["message"]["streamEncrypted"]["_0"].get<std::string>());
    // The phone does not assume which nonce the client used. It tries the counters 0 to 7 until
    // one opens the message, and the recorded value is then proof of the client's choice.
    for (std::uint64_t counter = 0; counter < 8; ++counter) {
      Bytes nonce;
      append_le64(nonce, counter);
      nonce.resize(12, 0);
      // Authentication fails for a wrong counter, so a successful opening identifies the right
      // one.
      if (!crypto::chacha20_poly1305_open(keys.client, nonce, {}, sealed)) continue;
      counters->push_back(counter);
      nlohmann::json out = {
          {"message",
           {{"streamEncrypted",
             {{"_0", base64_encode(crypto::chacha20_poly1305_seal(keys.server, nonce, {}, as_bytes(reply)))}}}}},
          {"originatedBy", "device"},
          {"sequenceNumber", 0}};
      co_await tools::phone::remote_pairing::write_frame(s, out);
      break;
    }
  }
}

// Two requests on one connection must use the nonces 0 and 1. The replies carry different numbers,
// which shows that each call returns the response._1 of its own exchange.
TEST_F(PairVerifyTest, EncryptedRequestsNumberTheirNonces) {
  std::vector<std::uint64_t> counters;
  std::vector<std::string> replies{R"({"response":{"_1":{"n":1}}})", R"({"response":{"_1":{"n":2}}})"};
  spawn(encrypted_phone(*phone_stream, replies, &counters));
  plist::Value request = plist::Dictionary{{"request", plist::Value(plist::Dictionary{})}};
  EXPECT_EQ(run(client->send_receive_encrypted_request(request)).as_dictionary()->get_unsigned("n"), 1u);
  EXPECT_EQ(run(client->send_receive_encrypted_request(request)).as_dictionary()->get_unsigned("n"), 2u);
  EXPECT_EQ(counters, (std::vector<std::uint64_t>{0, 1}));
  // Sealed requests count in the shared sequence too, so after two of them the next number is 2.
  EXPECT_EQ(client->sequence_number(), 2u);
}

// The replies decrypt correctly and fail afterwards. Text that is not JSON, and a null, which the
// plist conversion refuses, are internal errors; valid JSON without response._1 is an unexpected
// response.
TEST_F(PairVerifyTest, MalformedEncryptedReplies) {
  struct Case {
    std::string reply;
    Kind kind;
    std::string display;
  } cases[] = {
      {R"({"response":{"_0":{}}})", Kind::UnexpectedResponse,
       "unexpected response from device: missing response._1 in encrypted response"},
      {"not json", Kind::InternalError, "internal error"},
      {R"({"response":{"_1":null}})", Kind::InternalError, "internal error"},
  };
  for (const Case& c : cases) {
    auto [a, b] = make_pipe_pair(executor());
    RemotePairingClient fresh(RpPairingSocket(std::move(a), kOriginHost), "host-id");
    std::vector<std::uint64_t> counters;
    std::vector<std::string> replies{c.reply};
    spawn(encrypted_phone(*b, replies, &counters));
    // The request is a bare number because its content does not matter: the scripted phone opens
    // it to find the nonce and ignores the rest.
    testing::expect_error([&] { run(fresh.send_receive_encrypted_request(plist::Value(1))); }, c.kind, c.display);
  }
  // The last case answers with a plain message, so the client stops at the missing streamEncrypted
  // data and does not get as far as decrypting.
  auto [a, b] = make_pipe_pair(executor());
  RemotePairingClient fresh(RpPairingSocket(std::move(a), kOriginHost), "host-id");
  spawn([](ReadWrite& s) -> asio::awaitable<void> {
    co_await tools::phone::remote_pairing::read_frame(s);
    nlohmann::json m = tools::phone::remote_pairing::plain_message({{"x", 1}}, "device", 0);
    co_await tools::phone::remote_pairing::write_frame(s, m);
  }(*b));
  testing::expect_error([&] { run(fresh.send_receive_encrypted_request(plist::Value(1))); }, Kind::UnexpectedResponse,
                        "unexpected response from device: missing encrypted data in streamEncrypted response");
}

// Recomputes both keys from the bare HKDF calls, which fixes the labels and the empty salt. The
// keys must differ, since a request and its reply share a nonce.
TEST(MainCiphers, DerivedWithHkdfSha512WithoutSalt) {
  Bytes key(32, 0);
  MainCiphers c = derive_main_ciphers(key);
  Bytes client = crypto::hkdf(crypto::Hash::Sha512, key, {}, as_bytes("ClientEncrypt-main"), 32);
  Bytes server = crypto::hkdf(crypto::Hash::Sha512, key, {}, as_bytes("ServerEncrypt-main"), 32);
  EXPECT_EQ(Bytes(c.client.begin(), c.client.end()), client);
  EXPECT_EQ(Bytes(c.server.begin(), c.server.end()), server);
  EXPECT_NE(client, server);
}

TEST_F(PairVerifyTest, NoSecretInLogs) {
  LogCapture capture;
  // The lowest level lets the debug messages of the whole exchange into the capture.
  log().set_level(spdlog::level::trace);
  start_phone();
  run(verify_and_listen());
  // The listener request carries this key in base64, so logging that request would show up here.
  // The hex form covers a plain dump of the bytes.
  std::string secret_b64 = base64_encode(client->encryption_key());
  std::string secret_hex = to_hex(client->encryption_key());
  Bytes stored = record.to_bytes();
  // The record's private key is read back from its serialised form, to look for it as well.
  std::string seed_b64 = base64_encode(*plist::dictionary_from_bytes(stored).get_data("private_key"));
  // Guards against an empty pass: with nothing captured, the loop below would check nothing.
  ASSERT_FALSE(capture.records().empty());
  for (const LogRecord& r : capture.records()) {
    EXPECT_EQ(r.message.find(secret_b64), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(secret_hex), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find(seed_b64), std::string::npos) << r.message;
  }
}

}  // namespace
}  // namespace pelorus::remote_pairing
