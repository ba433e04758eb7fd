#include "remote_pairing/rp_pairing_file.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "core/base64.hpp"
#include "core/log.hpp"
#include "plist/codec.hpp"
#include "tests/support/remote_pairing/expect_error.hpp"

namespace pelorus::remote_pairing {
namespace {

using Kind = PelorusError::Kind;

// A file name of the running test's own, so that tests may run in parallel.
std::string temp_path(const std::string& suffix) {
  return ::testing::TempDir() + "rp_pairing_file_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
         "_" + std::to_string(getpid()) + suffix;
}

std::string python(const std::string& script, const std::string& arg) {
  std::string path = temp_path(".py");
  std::ofstream(path) << script;
  FILE* p = popen(("python3 " + path + " '" + arg + "'").c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << out;
  return out;
}

std::vector<std::string> keys_of(ByteView bytes) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : plist::dictionary_from_bytes(bytes)) keys.push_back(k);
  return keys;
}

RpPairingFile paired() {
  RpPairingFile file = RpPairingFile::generate("host-name");
  RpPairingFile phone = RpPairingFile::generate("phone");
  file.set_alt_irk(Bytes(16, 0x77));
  file.set_peer_public_key(phone.e_public_key());
  file.set_peer_identifier("PHONE-ID");
  return file;
}

TEST(RpPairingFile, GenerateIsDeterministicInTheIdentifierOnly) {
  RpPairingFile a = RpPairingFile::generate("valtric");
  RpPairingFile b = RpPairingFile::generate("valtric");
  EXPECT_EQ(a.identifier(), b.identifier());
  EXPECT_NE(a.e_public_key(), b.e_public_key());
  EXPECT_EQ(a.identifier().size(), 36u);
  EXPECT_FALSE(a.alt_irk() || a.peer_public_key() || a.peer_identifier() || a.signer());
}

// Python's uuid module computes the same name-based identifiers.
TEST(RpPairingFile, IdentifierMatchesPythonUuid3) {
  std::string ours = uuid_v3_dns("valtric") + "\n" + uuid_v3_dns("www.example.com") + "\n";
  std::string theirs =
      python("import uuid,sys\nfor n in ['valtric','www.example.com']: print(uuid.uuid3(uuid.NAMESPACE_DNS, n))\n", "");
  EXPECT_EQ(ours, theirs);
}

TEST(RpPairingFile, StoredKeysInOrder) {
  EXPECT_EQ(keys_of(RpPairingFile::generate("x").to_bytes()),
            (std::vector<std::string>{"public_key", "private_key", "identifier"}));
  EXPECT_EQ(keys_of(paired().to_bytes()), (std::vector<std::string>{"public_key", "private_key", "identifier",
                                                                    "alt_irk", "peer_public_key", "peer_identifier"}));
}

TEST(RpPairingFile, RoundTripKeepsEverythingButTheSigner) {
  RpPairingFile file = paired();
  struct Refuser : PairingSigner {
    std::variant<crypto::Signature64, std::string> sign(ByteView) override { return std::string("no"); }
  };
  file.set_signer(std::make_shared<Refuser>());
  RpPairingFile back = RpPairingFile::from_bytes(file.to_bytes());
  EXPECT_EQ(back.e_public_key(), file.e_public_key());
  EXPECT_EQ(back.identifier(), file.identifier());
  EXPECT_EQ(back.alt_irk(), file.alt_irk());
  EXPECT_EQ(back.peer_public_key(), file.peer_public_key());
  EXPECT_EQ(back.peer_identifier(), file.peer_identifier());
  EXPECT_FALSE(back.signer());
  Bytes msg = to_bytes("message");
  EXPECT_EQ(back.sign(msg), file.sign(msg));
  EXPECT_TRUE(crypto::ed25519_verify(back.e_public_key(), msg, back.sign(msg)));
}

// Python's plistlib reads what we write, and what it writes in binary we read.
TEST(RpPairingFile, InteroperatesWithPythonPlistlib) {
  RpPairingFile file = paired();
  std::string path = temp_path(".plist");
  Bytes xml = file.to_bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(xml.data()), static_cast<std::streamsize>(xml.size()));
  std::string listing = python(
      "import plistlib,sys\n"
      "d=plistlib.load(open(sys.argv[1],'rb'))\n"
      "print(','.join(f'{k}:{type(v).__name__}:{len(v)}' for k,v in d.items()))\n"
      "open(sys.argv[1]+'.bin','wb').write(plistlib.dumps(d, fmt=plistlib.FMT_BINARY))\n",
      path);
  EXPECT_EQ(listing,
            "public_key:bytes:32,private_key:bytes:32,identifier:str:36,alt_irk:bytes:16,peer_public_key:bytes:32,"
            "peer_identifier:str:8\n");
  std::ifstream in(path + ".bin", std::ios::binary);
  Bytes binary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(std::string(binary.begin(), binary.begin() + 8), "bplist00");
  RpPairingFile back = RpPairingFile::from_bytes(binary);
  EXPECT_EQ(back.identifier(), file.identifier());
  EXPECT_EQ(back.peer_public_key(), file.peer_public_key());
}

TEST(RpPairingFile, OptionalFieldsOfTheWrongTypeAreDropped) {
  plist::Dictionary d = plist::dictionary_from_bytes(RpPairingFile::generate("x").to_bytes());
  d.insert("alt_irk", "a string");
  d.insert("peer_identifier", 5);
  d.insert("unknown", true);
  RpPairingFile back = RpPairingFile::from_bytes(to_bytes(plist::to_xml(plist::Value(d))));
  EXPECT_FALSE(back.alt_irk());
  EXPECT_FALSE(back.peer_identifier());
  EXPECT_FALSE(back.peer_public_key());
}

TEST(RpPairingFile, UnusableRecordsFail) {
  plist::Dictionary good = plist::dictionary_from_bytes(RpPairingFile::generate("x").to_bytes());
  auto with = [&](const char* key, plist::Value v) {
    plist::Dictionary d = good;
    d.insert(key, std::move(v));
    return to_bytes(plist::to_xml(plist::Value(d)));
  };
  auto without = [&](const char* key) {
    plist::Dictionary d = good;
    d.erase(key);
    return to_bytes(plist::to_xml(plist::Value(d)));
  };
  // A point of small order (the identity) is no usable key.
  Bytes identity(32, 0);
  identity[0] = 1;
  struct Case {
    Bytes bytes;
    std::string message;
  } cases[] = {
      {with("peer_public_key", Bytes(31, 9)), "missing field `peer_public_key`"},
      {with("peer_public_key", "text"), "missing field `peer_public_key`"},
      {with("peer_public_key", identity), "missing field `peer_public_key`"},
      {with("public_key", Bytes(33, 9)), "missing field `public_key`"},
      {without("public_key"), "missing field `public_key`"},
      {with("private_key", Bytes(31, 9)), "missing field `private_key`"},
      {with("identifier", 3), "missing field `identifier`"},
  };
  for (const Case& c : cases) {
    try {
      RpPairingFile::from_bytes(c.bytes);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.kind(), Kind::Plist);
      EXPECT_EQ(e.text(), c.message);
    }
  }
  EXPECT_THROW(RpPairingFile::from_bytes(to_bytes(plist::to_xml(plist::Value(plist::Array{})))), PelorusError);
  EXPECT_THROW(RpPairingFile::from_bytes(Bytes{}), PelorusError);
}

TEST(RpPairingFile, AFileThatCannotBeWrittenBackFailsAsPlist) {
  // A binary list may carry a control character in a string; the XML form cannot.
  plist::Dictionary dict = plist::dictionary_from_bytes(paired().to_bytes());
  dict.insert("identifier", plist::Value(std::string("P\x11ONE-ID")));
  const RpPairingFile file = RpPairingFile::from_bytes(plist::to_binary(plist::Value(std::move(dict))));
  try {
    (void)file.to_bytes();
    ADD_FAILURE() << "wrote a string XML cannot carry";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), Kind::Plist);
  }
}

TEST(RpPairingFile, PrivateKeyNeverShown) {
  RpPairingFile file = paired();
  Bytes stored = file.to_bytes();
  std::string seed_b64 = base64_encode(*plist::dictionary_from_bytes(stored).get_data("private_key"));
  std::string seed_hex = to_hex(*plist::dictionary_from_bytes(stored).get_data("private_key"));
  LogCapture capture;
  log().set_level(spdlog::level::trace);
  RpPairingFile back = RpPairingFile::from_bytes(stored);
  EXPECT_TRUE(capture.mentions("Read dictionary for rppairingfile"));
  for (const LogRecord& r : capture.records()) {
    EXPECT_EQ(r.message.find(seed_b64), std::string::npos);
    EXPECT_EQ(r.message.find("private_key"), std::string::npos);
  }
  EXPECT_EQ(back.debug().find(seed_hex), std::string::npos);
  EXPECT_NE(back.debug().find("signer: None"), std::string::npos);
}

// The debug form may reach a log line: the phone's identity key is shown by its length only,
// the public keys and names in full.
TEST(RpPairingFile, DebugFormShowsTheIdentityKeyByLengthOnly) {
  const RpPairingFile file = paired();
  const std::string shown = file.debug();
  EXPECT_EQ(shown.find(to_hex(Bytes(16, 0x77))), std::string::npos) << shown;
  EXPECT_NE(shown.find("alt_irk: Some(<16 bytes>)"), std::string::npos) << shown;
  EXPECT_NE(shown.find(to_hex(file.e_public_key())), std::string::npos) << shown;
  EXPECT_NE(shown.find("PHONE-ID"), std::string::npos) << shown;
}

}  // namespace
}  // namespace pelorus::remote_pairing
