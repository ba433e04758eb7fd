/*
 * Plays both ends of a pipe pair: the pairing socket under test holds one end and the test acts as
 * the phone on the other. Outgoing tests send through the socket and compare the exact text or
 * bytes that reach the phone end. Incoming tests push hand-made frames from the phone end and look
 * at the property list or the error kind that comes back. The base64 helpers are tested without a
 * pipe.
 */
#include "remote_pairing/socket.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tests/support/remote_pairing/expect_error.hpp"
#include "tools/phone/remote_pairing/frames.hpp"

namespace pelorus::remote_pairing {
namespace {

using testing::expect_error;
using Kind = PelorusError::Kind;

struct RpPairingSocketTest : pelorus::testing::AsyncTest {
  RpPairingSocketTest() {
    auto [a, b] = make_pipe_pair(executor());
    socket = std::make_unique<RpPairingSocket>(std::move(a), kOriginHost);
    phone = std::move(b);
  }
  ~RpPairingSocketTest() override {
    // The socket goes first and the phone end is closed next, then restart and poll run the
    // handlers that are ready while io still exists.
    socket.reset();
    if (phone) phone->close();
    io.restart();
    io.poll();
  }
  std::unique_ptr<RpPairingSocket> socket;
  ReadWritePtr phone;

  std::string sent_text() { return run(tools::phone::remote_pairing::read_frame_text(*phone)); }
  void deliver(Bytes bytes) {
    run([](ReadWrite& s, Bytes b) -> asio::awaitable<void> { co_await s.write_all(b); }(*phone, std::move(bytes)));
  }
};

TEST_F(RpPairingSocketTest, PlainMessageIsCompactWithSortedKeys) {
  plist::Dictionary data;
  data.insert("startNewSession", true);
  data.insert("kind", "verifyManualPairing");
  data.insert("data", "AQI=");
  run(socket->send_plain(plist::Value(data), 7));
  EXPECT_EQ(sent_text(),
            R"({"message":{"plain":{"_0":{"data":"AQI=","kind":"verifyManualPairing","startNewSession":true}}},)"
            R"("originatedBy":"host","sequenceNumber":7})");
}

TEST_F(RpPairingSocketTest, FrameHeaderCarriesBigEndianLength) {
  run(socket->send_encrypted(Bytes{0, 1, 2}, 3));
  std::string body = R"({"message":{"streamEncrypted":{"_0":"AAEC"}},"originatedBy":"host","sequenceNumber":3})";
  Bytes expected = tools::phone::remote_pairing::frame_bytes(body);
  // Raw bytes are read because the header itself is under test. The body is 86 bytes long, so the
  // two length bytes after the nine of the magic are 0 and 86.
  Bytes got = run(read_exact(*phone, expected.size()));
  EXPECT_EQ(got, expected);
  EXPECT_EQ(got[9], 0);
  EXPECT_EQ(got[10], body.size());
}

TEST_F(RpPairingSocketTest, OversizedBodyAndDataValuesAreRefused) {
  // A two-byte length reaches 65535, so 70000 characters cannot be framed. The second value fails
  // because JSON has no binary type.
  expect_error([&] { run(socket->send_plain(plist::Value(std::string(70000, 'x')), 0)); }, Kind::Json,
               "JSON serialization failed");
  expect_error([&] { run(socket->send_plain(plist::Value(Bytes{1}), 0)); }, Kind::Json, "JSON serialization failed");
}

TEST_F(RpPairingSocketTest, ReceivesPlainPayloadWhateverTheMagic) {
  std::string body =
      R"({"message":{"plain":{"_0":{"n":-3,"u":18446744073709551615,"r":1.5,"a":[true,"s"]}}},"originatedBy":"device","sequenceNumber":0})";
  Bytes frame = tools::phone::remote_pairing::frame_bytes(body);
  // Replaces the nine magic bytes but leaves the length at offsets 9 and 10, so the end of the
  // body can still be found.
  std::copy_n("XXXXXXXXX", 9, frame.begin());
  deliver(frame);
  plist::Value got = run(socket->recv_plain());
  const plist::Dictionary* d = got.as_dictionary();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->get_signed("n"), -3);
  EXPECT_EQ(d->get_unsigned("u"), 18446744073709551615ull);
  EXPECT_EQ(d->get("r")->as_real(), 1.5);
  EXPECT_EQ(*d->get_array("a"), (plist::Array{plist::Value(true), plist::Value("s")}));
}

TEST_F(RpPairingSocketTest, StreamEncryptedMessageComesBackWhole) {
  deliver(tools::phone::remote_pairing::frame_bytes(
      R"({"message":{"streamEncrypted":{"_0":"AAEC"}},"originatedBy":"device","sequenceNumber":1})"));
  plist::Value got = run(socket->recv_plain());
  const plist::Dictionary* msg = got.as_dictionary()->get_dictionary("message");
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(*msg->get_dictionary("streamEncrypted")->get_string("_0"), "AAEC");
}

TEST_F(RpPairingSocketTest, MalformedFrames) {
  // In order: an empty body, a cut-off object, a null (which property lists lack), the UTF-8 lead
  // byte C3 followed by 28 where a continuation byte from 80 to BF is due, and arrays nested 100
  // deep.
  struct Case {
    Bytes bytes;
    Kind kind;
  } cases[] = {
      {tools::phone::remote_pairing::frame_bytes(""), Kind::Json},
      {tools::phone::remote_pairing::frame_bytes("{\"a\":"), Kind::Json},
      {tools::phone::remote_pairing::frame_bytes(R"({"message":{"plain":{"_0":{"x":null}}}})"), Kind::Json},
      {tools::phone::remote_pairing::frame_bytes("\"\xC3\x28\""), Kind::Json},
      {tools::phone::remote_pairing::frame_bytes(std::string(100, '[') + std::string(100, ']')), Kind::Json},
  };
  for (Case& c : cases) {
    // The cases share one socket, so a bad body has to be read off in full or the next frame would
    // start in the wrong place.
    deliver(c.bytes);
    try {
      run(socket->recv_plain());
      ADD_FAILURE() << "accepted";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.debug();
    }
  }
}

TEST_F(RpPairingSocketTest, EndOfStreamMidFrameIsSocket) {
  Bytes frame = tools::phone::remote_pairing::frame_bytes(R"({"a":1})");
  // The header still promises 7 bytes while 5 arrive, and dropping the phone end leaves no one to
  // send the rest.
  frame.resize(frame.size() - 2);
  deliver(frame);
  phone.reset();
  expect_error([&] { run(socket->recv_plain()); }, Kind::Socket, "device socket io failed");
}

TEST(RpPairingBytes, Base64Helpers) {
  EXPECT_EQ(RpPairingSocket::serialize_bytes(Bytes{}), plist::Value(""));
  EXPECT_EQ(RpPairingSocket::deserialize_bytes(plist::Value("AAEC")), (Bytes{0, 1, 2}));
  // In order: not a string, a length that is no multiple of four, a character outside the
  // alphabet, non-zero bits left over before the padding (F is 000101 and its last two bits belong
  // to no byte), and a space.
  for (const plist::Value& bad :
       {plist::Value(5), plist::Value("AAE"), plist::Value("AA*C"), plist::Value("AAF="), plist::Value("AA EC")})
    EXPECT_FALSE(RpPairingSocket::deserialize_bytes(bad).has_value()) << plist::debug(bad);
}

// Python's json module, asked for the same compact sorted form, writes the same text.
TEST_F(RpPairingSocketTest, MatchesPythonJsonSortedCompactForm) {
  // Character order puts Alpha (0x41) before _1 (0x5F) before zeta (0x7A), and the nested keys go
  // in as b, a to show that inner levels are sorted too.
  plist::Dictionary inner;
  inner.insert("zeta", "héllo \"q\" \\ \t");
  inner.insert("Alpha", plist::Array{plist::Value(1), plist::Value(-2), plist::Value(false)});
  inner.insert("_1", plist::Value(plist::Dictionary{{"b", plist::Value(2)}, {"a", plist::Value(1)}}));
  run(socket->send_plain(plist::Value(inner), 12));
  std::string ours = sent_text();
  std::string path = ::testing::TempDir() + "rppairing_python_" + std::to_string(getpid()) + ".json";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path) << ours;
  std::string cmd =
      "python3 -c 'import json,sys; t=open(sys.argv[1],encoding=\"utf-8\").read(); "
      "sys.stdout.write(json.dumps(json.loads(t),separators=(\",\",\":\"),sort_keys=True,ensure_ascii=False))' " +
      path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string theirs;
  char buf[512];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) theirs.append(buf, n);
  ASSERT_EQ(pclose(p), 0);
  EXPECT_EQ(ours, theirs);
}

}  // namespace
}  // namespace pelorus::remote_pairing
