// Pair-setup and then pair-verify over real TCP on the loopback interface,
// with the phone-side peer on the other end of each connection.

// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "plist/codec.hpp"
#include "remote_pairing/client.hpp"
#include "remote_pairing/responder.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"

namespace pelorus::remote_pairing {
namespace {

using asio::ip::tcp;
using tools::phone::remote_pairing::PhonePairing;

// Whether `text` holds `bytes` as hex, as a list of decimal bytes, or inside Base64 at any
// alignment (the middle of the encoding of the bytes from each of the first three offsets).
bool shows(const std::string& text, const Bytes& bytes) {
  // An empty `bytes` would match every text, because find of an empty string succeeds at position
  // 0.
  std::string hex = to_hex(bytes);
  std::string upper = hex;
  // The lambda takes unsigned char because toupper is undefined for negative char values.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  std::string decimal;
  for (std::uint8_t b : bytes) decimal += (decimal.empty() ? "" : ", ") + std::to_string(b);
  if (text.find(hex) != std::string::npos || text.find(upper) != std::string::npos ||
      text.find(decimal) != std::string::npos)
    return true;
  // Inside a longer Base64 text the secret may start at any of three positions within a 3-byte
  // group. Dropping 0, 1 or 2 leading bytes makes the rest start on a group boundary, so one of
  // the three encodings lines up with the text.
  for (std::size_t shift = 0; shift < 3; ++shift) {
    const std::string b64 = base64_encode(ByteView(bytes).subspan(shift));
    // The first and last four characters are cut off because the end groups can depend on
    // neighbouring bytes or padding. For 32 bytes, padded Base64 has 44 characters and the middle
    // 36 are searched. The size check keeps very short fragments from matching by chance.
    if (b64.size() > 12 && text.find(b64.substr(4, b64.size() - 8)) != std::string::npos) return true;
  }
  return false;
}

// Holds what both ends of a pairing share: the phone's identity and the code that the Mac shows.
// Each helper coroutine plays one side of one exchange, so a test spawns the phone's side and runs
// the Mac's, or the reverse order of connecting for pair-verify.
struct Loopback : pelorus::testing::AsyncTest {
  tcp::endpoint listen(tcp::acceptor& acceptor) {
    acceptor.open(tcp::v4());
    // Port 0 lets the system pick a free port, so the real one is known only from local_endpoint
    // after the bind. Once listen returns, a peer can connect even before async_accept is called.
    acceptor.bind({asio::ip::address_v4::loopback(), 0});
    acceptor.listen();
    return acceptor.local_endpoint();
  }

  // The Mac accepts the phone's connection and runs pair-setup on it.
  asio::awaitable<PeerDevice> mac_pair_setup(tcp::acceptor& acceptor, RpPairingFile& record) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    PairableHostInfo info = PairableHostInfo::generate("Test Mac", "Mac16,1");
    info.udid = "MAC-UDID";
    // The phone is told to expect this same identifier in `phone_pair_setup`, so both must come
    // from the one record.
    info.identifier = record.identifier();
    PairableHost host(RpPairingSocket(std::make_unique<TcpStream>(std::move(socket)), kOriginDevice), info);
    co_return co_await host.accept(record, [this](const std::string& c) -> asio::awaitable<void> {
      // Stands in for showing the code on screen: the phone's side reads it from the fixture.
      code = c;
      co_return;
    });
  }

  // The phone pairs with the Mac that `mac_pair_setup` presents for `record`.
  asio::awaitable<tools::phone::remote_pairing::SetupOutcome> phone_pair_setup(
      tcp::endpoint mac, const RpPairingFile& record, tools::phone::remote_pairing::SetupMisbehaviour bad) {
    std::unique_ptr<TcpStream> stream = co_await connect_tcp(executor(), mac);
    PhonePairing phone(*stream, identity);
    const tools::phone::remote_pairing::PairableMac known{"Test Mac", "Mac16,1", "MAC-UDID", record.identifier()};
    // The code is passed as a function because it does not exist yet when the phone starts; it is
    // read when the phone asks, after the Mac's callback has stored it.
    co_return co_await phone.pair_setup([this] { return code; }, known, bad);
  }

  // The phone listens on its RemotePairing port and answers one pair-verify.
  asio::awaitable<tools::phone::remote_pairing::VerifyOutcome> phone_pair_verify(tcp::acceptor& acceptor,
                                                                                 Bytes mac_key) {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    TcpStream stream(std::move(socket));
    PhonePairing phone(stream, identity);
    // Handed over as a named value: GCC 12 frees a braced temporary argument of a coroutine twice.
    tools::phone::remote_pairing::VerifyMisbehaviour behaviour;
    // The port the phone announces; the test expects it back from `create_tcp_listener`.
    behaviour.port = 49152;
    co_return co_await phone.pair_verify(mac_key, std::move(behaviour));
  }

  // `stored` is a view, so the caller's bytes must outlive the first use in this coroutine; the
  // callers here keep them alive until run returns.
  asio::awaitable<std::pair<std::uint16_t, Bytes>> mac_pair_verify(tcp::endpoint phone, ByteView stored) {
    // Rebuilding the record from bytes shows that the saved form alone is enough to verify a
    // pairing.
    RpPairingFile record = RpPairingFile::from_bytes(stored);
    std::unique_ptr<TcpStream> stream = co_await connect_tcp(executor(), phone);
    RemotePairingClient client(RpPairingSocket(std::move(stream), kOriginHost), record.identifier());
    // The record is validated before the listener is requested, and the key is read last so that
    // it can be compared with the phone's own copy.
    co_await client.attempt_pair_verify();
    co_await client.validate_pairing(record);
    std::uint16_t port = co_await client.create_tcp_listener();
    co_return std::pair{port, client.encryption_key()};
  }

  // One identity serves both phases, so the phone that verifies is the phone that was paired.
  tools::phone::remote_pairing::PhoneIdentity identity;
  std::string code;
};

TEST_F(Loopback, NewPairingFromPairSetupPassesPairVerify) {
  LogCapture capture;
  // Set before any pairing step, so that the secrecy check at the end also covers trace messages.
  log().set_level(spdlog::level::trace);

  // Pair-setup: the phone connects to the Mac.
  tcp::acceptor mac_acceptor(io);
  tcp::endpoint mac = listen(mac_acceptor);
  RpPairingFile record = RpPairingFile::generate("loopback-mac");
  std::optional<tools::phone::remote_pairing::SetupOutcome> setup;
  // The lambda captures nothing and takes pointers as parameters: a coroutine keeps its parameters
  // in its frame, whereas captures would live in a lambda object that is gone after this
  // statement. The locals pointed to must stay alive until the coroutine has ended.
  spawn([](Loopback* t, tcp::endpoint mac, const RpPairingFile* record,
           std::optional<tools::phone::remote_pairing::SetupOutcome>* out) -> asio::awaitable<void> {
    *out = co_await t->phone_pair_setup(mac, *record, {});
  }(this, mac, &record, &setup));
  PeerDevice peer = run(mac_pair_setup(mac_acceptor, record));
  // The phone's side can still be running when the Mac's returns, so it is drained before `setup`
  // is read.
  drain();
  // An ASSERT, because the later steps dereference `setup`.
  ASSERT_TRUE(setup && setup->mac_signature_ok);
  EXPECT_EQ(peer.udid, identity.udid);
  Bytes stored = record.to_bytes();

  // Pair-verify: the Mac connects to the phone with the stored record.
  tcp::acceptor phone_acceptor(io);
  tcp::endpoint phone = listen(phone_acceptor);
  std::optional<tools::phone::remote_pairing::VerifyOutcome> verify;
  spawn([](Loopback* t, tcp::acceptor* a, Bytes key,
           std::optional<tools::phone::remote_pairing::VerifyOutcome>* out) -> asio::awaitable<void> {
    *out = co_await t->phone_pair_verify(*a, std::move(key));
  }(this, &phone_acceptor, setup->mac_public_key, &verify));
  auto [port, key] = run(mac_pair_verify(phone, stored));
  drain();
  EXPECT_EQ(port, 49152);
  ASSERT_TRUE(verify);
  EXPECT_TRUE(verify->mac_signature_ok);
  // Equal keys on both sides show that the two key agreements reached the same secret.
  EXPECT_EQ(key, verify->shared_secret);
  EXPECT_EQ(key.size(), 32u);

  // Nothing secret reached the log, in any of the forms values take there.
  std::vector<Bytes> secrets = setup->srp_transcript;
  // Besides the setup transcript, the list takes the verify key, the phone's altIRK and the Mac's
  // private key, read from the stored record.
  secrets.push_back(key);
  secrets.push_back(identity.alt_irk);
  secrets.push_back(*plist::dictionary_from_bytes(stored).get_data("private_key"));
  // Without any captured record the loop below would pass without checking anything.
  ASSERT_FALSE(capture.records().empty());
  for (const LogRecord& r : capture.records()) {
    EXPECT_EQ(r.message.find(code), std::string::npos) << r.message;
    for (const Bytes& secret : secrets) EXPECT_FALSE(shows(r.message, secret)) << to_hex(secret) << " in " << r.message;
  }
}

TEST_F(Loopback, FailedPairSetupLeavesNothingToVerify) {
  tcp::acceptor mac_acceptor(io);
  tcp::endpoint mac = listen(mac_acceptor);
  RpPairingFile record = RpPairingFile::generate("loopback-mac");
  std::optional<tools::phone::remote_pairing::SetupOutcome> setup;
  spawn([](Loopback* t, tcp::endpoint mac, const RpPairingFile* record,
           std::optional<tools::phone::remote_pairing::SetupOutcome>* out) -> asio::awaitable<void> {
    *out = co_await t->phone_pair_setup(mac, *record, {.wrong_code = true});
  }(this, mac, &record, &setup));
  // The phone proves a wrong code, and the failure has to come out of the Mac's accept as an
  // exception.
  EXPECT_THROW(run(mac_pair_setup(mac_acceptor, record)), PelorusError);
  drain();
  ASSERT_TRUE(setup);
  EXPECT_TRUE(setup->refused_with_error);
  // The round trip through bytes checks what would be saved: no phone key and no altIRK may remain
  // from the failed attempt.
  RpPairingFile stored = RpPairingFile::from_bytes(record.to_bytes());
  EXPECT_FALSE(stored.peer_public_key());
  EXPECT_FALSE(stored.alt_irk());
}

std::string support_script(const char* name) {
  const char* root = std::getenv("VALTRIC_SOURCE_DIR");
  // The environment variable wins; otherwise the root is the part of this source path before the
  // last "/device/", so "/work/device/pelorus/a.cpp" gives "/work".
  std::string base = root ? root : std::string(__FILE__).substr(0, std::string(__FILE__).rfind("/device/"));
  return base + "/tests/support/remote_pairing/" + name;
}

bool python_has_cryptography() { return std::system("python3 -c 'import cryptography' >/dev/null 2>&1") == 0; }

// A phone written over Python's cryptography package checks our client's
// keys, nonces, signatures and encrypted request.
TEST_F(Loopback, PythonPhoneAcceptsOurPairVerify) {
  if (!python_has_cryptography()) GTEST_SKIP() << "python3-cryptography is not installed";
  crypto::Ed25519KeyPair phone_keys = crypto::ed25519_generate(crypto::system_random());
  // The record is filled in by hand as if pair-setup had already happened, which leaves
  // pair-verify as the only exchange under test.
  RpPairingFile record = RpPairingFile::generate("python-mac");
  record.set_peer_public_key(phone_keys.public_key);
  record.set_peer_identifier("PY-PHONE-1");
  std::string cmd = "python3 " + support_script("python_phone_verify.py") + " " + to_hex(phone_keys.seed) +
                    " PY-PHONE-1 " + to_hex(record.e_public_key()) + " 50123";
  FILE* python = popen(cmd.c_str(), "r");
  ASSERT_NE(python, nullptr);
  char line[256];
  // The script's first output line is the port it listens on. Reading it blocks until the script
  // has printed it, so the client does not connect too early.
  ASSERT_NE(fgets(line, sizeof line, python), nullptr);
  tcp::endpoint phone(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(std::stoi(line)));

  auto [port, key] = run(mac_pair_verify(phone, record.to_bytes()), std::chrono::seconds(8));
  std::string report;
  while (fgets(line, sizeof line, python)) report += line;
  // Output is read to its end before pclose, which closes the pipe and returns the script's exit
  // status.
  EXPECT_EQ(pclose(python), 0) << report;
  EXPECT_EQ(port, 50123);
  EXPECT_EQ(report, "mac_signature_ok=1\nmac_identifier=" + record.identifier() +
                        "\nlistener_key_matches=1\ntransport=tcp\nshared=" + to_hex(key) + "\n");
}

// A phone doing SRP on Python integers and hashlib pairs with our responder.
TEST_F(Loopback, PythonPhonePairsWithOurResponder) {
  if (!python_has_cryptography()) GTEST_SKIP() << "python3-cryptography is not installed";
  tcp::acceptor acceptor(io);
  tcp::endpoint mac = listen(acceptor);
  crypto::Ed25519KeyPair phone_keys = crypto::ed25519_generate(crypto::system_random());
  // The acceptor is already listening, so the script can connect as soon as it starts. It gets the
  // code on its command line, which is why the host below is built with the same fixed code.
  std::string cmd = "python3 " + support_script("python_phone_setup.py") + " " + std::to_string(mac.port()) +
                    " 271828 " + to_hex(phone_keys.seed) + " PY-PHONE-2";
  FILE* python = popen(cmd.c_str(), "r");
  ASSERT_NE(python, nullptr);

  RpPairingFile record = RpPairingFile::generate("python-mac");
  auto accept = [](tcp::acceptor& acceptor, RpPairingFile& record) -> asio::awaitable<PeerDevice> {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    PairableHostInfo info;
    info.allows_pinless_pairing = true;
    PairableHost host(RpPairingSocket(std::make_unique<TcpStream>(std::move(socket)), kOriginDevice), info,
                      crypto::system_random(), "271828");
    // The phone already knows the code, so the callback has nothing to pass on.
    co_return co_await host.accept(record, [](const std::string&) -> asio::awaitable<void> { co_return; });
  };
  PeerDevice peer = run(accept(acceptor, record), std::chrono::seconds(8));
  std::string report;
  char line[256];
  while (fgets(line, sizeof line, python)) report += line;
  EXPECT_EQ(pclose(python), 0) << report;
  EXPECT_EQ(report,
            "minimum_version=8\nb_length=384\nserver_proof_ok=1\nstate_last=1\nmac_signature_ok=1\nmac_identifier=" +
                record.identifier() + "\nmac_public_key=" + to_hex(record.e_public_key()) + "\n");
  EXPECT_EQ(peer.name, "Python Phone");
  EXPECT_EQ(peer.udid, "PY-UDID");
  EXPECT_EQ(record.peer_public_key(), phone_keys.public_key);
  EXPECT_EQ(record.peer_identifier(), "PY-PHONE-2");
  // The expected altIRK is the bytes 0 to 15 in order, matching what the script sends.
  Bytes irk(16);
  for (std::size_t i = 0; i < irk.size(); ++i) irk[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(record.alt_irk(), irk);
}

}  // namespace
}  // namespace pelorus::remote_pairing
