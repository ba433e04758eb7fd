#include "phone/record/phone_config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "phone/device/device_session.hpp"
#include "platform/secrets/file_secret_store.hpp"
#include "tests/support/cli/expect_failure.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::record {
namespace {

using valtric::testing::expectFailure;

const std::string kRecordText = "<?xml version=\"1.0\"?><plist><dict/></plist>";

PhoneConfig minimal() {
  return PhoneConfig{
      "100.64.0.1", "100.64.0.2", "PEER-ID", "MAC-ID", "Ann’s iPhone", std::string(64, 'a'),
      {},           {},           {},        {},       49152,          {kRecordText.begin(), kRecordText.end()}};
}

PhoneConfig full() {
  PhoneConfig config = minimal();
  config.nearby = nearby::NearbyDevice{"fe80::1%2", 49153, "Ann’s iPhone"};
  config.travelEnabled = false;
  config.travelPeerID = "TRAVEL-PEER";
  config.travelMacID = "TRAVEL-MAC";
  return config;
}

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// What python3 running `program` with `args` writes to its standard output.
std::string python(const std::string& program, const std::string& args) {
  char path[] = "/tmp/valtric-python-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, program.data(), program.size()), static_cast<ssize_t>(program.size()));
  close(fd);
  FILE* pipe = popen(("python3 " + std::string(path) + " " + args).c_str(), "r");
  std::string out;
  char chunk[4096];
  for (std::size_t n; pipe != nullptr && (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << program;
  unlink(path);
  return out;
}

TEST(PhoneConfigJson, WritesOnlyThePresentKeysAndReadsThemBack) {
  const auto minimalJson = nlohmann::json::parse(minimal().json());
  for (const char* key : {"host", "phone", "peerID", "macID", "name", "key", "port", "pairing"})
    EXPECT_TRUE(minimalJson.contains(key)) << key;
  for (const char* key : {"nearby", "travelEnabled", "travelPeerID", "travelMacID"})
    EXPECT_FALSE(minimalJson.contains(key)) << key;
  EXPECT_EQ(minimalJson.size(), 8u);
  EXPECT_EQ(PhoneConfig::fromJson(minimal().json()), minimal());

  EXPECT_EQ(PhoneConfig::fromJson(full().json()), full());
  PhoneConfig noInstance = full();
  noInstance.nearby->instance.reset();
  EXPECT_FALSE(nlohmann::json::parse(noInstance.json())["nearby"].contains("instance"));
  EXPECT_EQ(PhoneConfig::fromJson(noInstance.json()), noInstance);
}

// Python's json and base64 read what we write as the keys and values we mean.
TEST(PhoneConfigJson, PythonReadsTheStoredForm) {
  char path[] = "/tmp/valtric-config-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = full().json();
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string program =
      "import base64,json,sys\n"
      "r=json.load(open(sys.argv[1]))\n"
      "print(base64.b64decode(r['pairing'],validate=True).decode(), r['port'], r['nearby']['port'],"
      " r['nearby']['instance'], r['travelEnabled'], r['name'], sep='|')\n";
  const std::string line = python(program, path);
  unlink(path);
  EXPECT_EQ(line, kRecordText + "|49152|49153|Ann’s iPhone|False|Ann’s iPhone\n");
}

TEST(PhoneConfigJson, RefusesWhatIsNotTheForm) {
  const auto base = nlohmann::json::parse(full().json());
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
  };
  std::vector<Case> cases;
  for (const char* key : {"host", "phone", "peerID", "macID", "name", "key", "port", "pairing"}) {
    cases.push_back({key, [key](nlohmann::json& j) { j.erase(key); }});
    cases.push_back({key, [key](nlohmann::json& j) { j[key] = nullptr; }});
  }
  cases.push_back({"host a number", [](auto& j) { j["host"] = 1; }});
  cases.push_back({"port too large", [](auto& j) { j["port"] = 65536; }});
  cases.push_back({"port negative", [](auto& j) { j["port"] = -1; }});
  cases.push_back({"port fractional", [](auto& j) { j["port"] = 1.5; }});
  cases.push_back({"port a string", [](auto& j) { j["port"] = "49152"; }});
  cases.push_back({"pairing not Base64", [](auto& j) { j["pairing"] = "not base64!"; }});
  cases.push_back({"travelEnabled a string", [](auto& j) { j["travelEnabled"] = "yes"; }});
  cases.push_back({"nearby without address", [](auto& j) { j["nearby"].erase("address"); }});
  cases.push_back({"nearby port too large", [](auto& j) { j["nearby"]["port"] = 70000; }});
  cases.push_back({"nearby instance a number", [](auto& j) { j["nearby"]["instance"] = 3; }});
  cases.push_back({"nearby not an object", [](auto& j) { j["nearby"] = "fe80::1"; }});
  for (const auto& c : cases) {
    auto changed = base;
    c.change(changed);
    EXPECT_THROW(PhoneConfig::fromJson(changed.dump()), nlohmann::json::exception) << c.what;
  }
  for (const char* text : {"", "[]", "\"text\"", "{", "null"})
    EXPECT_THROW(PhoneConfig::fromJson(text), nlohmann::json::exception) << text;

  auto lenient = base;
  lenient["travelPeerID"] = nullptr;
  lenient["unknown"] = {1, 2};
  const auto read = PhoneConfig::fromJson(lenient.dump());
  EXPECT_FALSE(read.travelPeerID);
  EXPECT_EQ(read.travelMacID, "TRAVEL-MAC");
}

TEST(PhoneConfigJson, AnEncodingFailureIsPassedOn) {
  PhoneConfig config = minimal();
  config.name = "\xff\xfe";
  EXPECT_THROW(config.json(), nlohmann::json::exception);
}

// A store answering with given statuses, standing for a keychain that refuses.
class RefusingStore : public platform::SecretStore {
 public:
  explicit RefusingStore(std::int32_t status) : status_(status) {}
  std::int32_t find(const platform::SecretQuery&, std::vector<std::uint8_t>&) override { return status_; }
  std::int32_t add(const platform::SecretQuery&, const std::string&, const std::vector<std::uint8_t>&) override {
    return status_;
  }
  std::int32_t update(const platform::SecretQuery&, const std::vector<std::uint8_t>&) override { return status_; }

 private:
  std::int32_t status_;
};

class PhoneConfigStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valtric-config-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
    store = std::make_unique<platform::FileSecretStore>(folder);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::vector<std::uint8_t> stored() {
    std::vector<std::uint8_t> data;
    EXPECT_EQ(store->find(PhoneConfig::lookup(), data), platform::kSecretSuccess);
    return data;
  }

  std::filesystem::path folder;
  std::unique_ptr<platform::FileSecretStore> store;
};

TEST_F(PhoneConfigStore, SavesReadsAndReplaces) {
  expectFailure([&] { PhoneConfig::read(*store); }, "Run iphone setup to pair.", 69, "phone_pairing");
  expectFailure([&] { minimal().replace(*store); }, "Couldn’t update the pairing in your login keychain.", 77,
                "keychain");
  minimal().save(*store);
  EXPECT_EQ(PhoneConfig::read(*store), minimal());

  const auto before = stored();
  expectFailure([&] { full().save(*store); }, "Could not save pairing in the Mac login keychain (status -25299).", 77,
                "keychain");
  EXPECT_EQ(stored(), before);

  full().replace(*store);
  EXPECT_EQ(PhoneConfig::read(*store), full());
}

TEST_F(PhoneConfigStore, AnUnreadableRecordCountsAsNotPairedAndSavingReplacesIt) {
  for (const std::string& data : {std::string("not json"), std::string("{\"host\":\"nearby\"}")}) {
    std::filesystem::remove_all(folder);
    ASSERT_EQ(store->add(PhoneConfig::lookup(), PhoneConfig::account, bytes(data)), platform::kSecretSuccess);
    expectFailure([&] { PhoneConfig::read(*store); }, "Run iphone setup to pair.", 69, "phone_pairing");
    full().save(*store);
    EXPECT_EQ(PhoneConfig::read(*store), full()) << data;
  }
}

TEST(PhoneConfigRefused, StatusesBecomeTheFailuresOfEachOperation) {
  for (std::int32_t status : {platform::kSecretInteractionNotAllowed, platform::kSecretIO}) {
    RefusingStore refusing(status);
    expectFailure([&] { PhoneConfig::read(refusing); }, "Unlock the login keychain and allow Valtric iPhone access.",
                  77, "phone_pairing");
    expectFailure([&] { minimal().save(refusing); },
                  "Could not save pairing in the Mac login keychain (status " + std::to_string(status) + ").", 77,
                  "keychain");
    expectFailure([&] { minimal().replace(refusing); }, "Couldn’t update the pairing in your login keychain.", 77,
                  "keychain");
  }
}

TEST(PhoneConfigRoute, TailscaleAddresses) {
  const std::map<std::string, bool> cases = {
      {"100.64.0.0", true},
      {"100.127.255.255", true},
      {"100.100.1.2", true},
      {"100.63.255.255", false},
      {"100.128.0.1", false},
      {"100.64.1", false},
      {"100.064.0.1", false},
      {" 100.64.0.1", false},
      {"100.64.0.1 ", false},
      {"nearby", false},
      {"", false},
      {"::ffff:100.64.0.1", false},
      {"101.64.0.1", false},
      {"100.64.0.256", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(PhoneConfig::isTailAddress(text), expected) << text;
}

TEST(PhoneConfigRoute, LiveAddressesFollowTheRoute) {
  struct Case {
    const char* host;
    const char* phone;
    std::optional<bool> travel;
    bool route;
  };
  const Case cases[] = {
      {"100.64.0.1", "100.64.0.2", std::nullopt, true}, {"100.64.0.1", "100.64.0.2", true, true},
      {"100.64.0.1", "100.64.0.2", false, false},       {"100.64.0.1", "100.64.0.1", std::nullopt, false},
      {"nearby", "100.64.0.2", std::nullopt, false},    {"100.64.0.1", "nearby", std::nullopt, false},
      {"nearby", "nearby", std::nullopt, false},        {"192.168.1.2", "100.64.0.2", std::nullopt, false},
  };
  for (const auto& c : cases) {
    PhoneConfig config = minimal();
    config.host = c.host;
    config.phone = c.phone;
    config.travelEnabled = c.travel;
    EXPECT_EQ(config.hasTailscale(), c.route) << c.host << " " << c.phone;
    EXPECT_EQ(config.liveHost(), c.route ? c.host : "nearby");
    EXPECT_EQ(config.livePhone(), c.route ? c.phone : "nearby");
  }
}

TEST(PhoneConfigRoute, VerifiesThePeerWithTheTravelIdentifiersWhenSet) {
  PhoneConfig plain = minimal();
  EXPECT_TRUE(plain.verifies("100.64.0.1", "MAC-ID", "100.64.0.2", "PEER-ID"));
  for (auto [host, mac, phone, peer] :
       std::vector<std::array<const char*, 4>>{{"100.64.0.9", "MAC-ID", "100.64.0.2", "PEER-ID"},
                                               {"100.64.0.1", "mac-id", "100.64.0.2", "PEER-ID"},
                                               {"100.64.0.1", "MAC-ID", "100.64.0.9", "PEER-ID"},
                                               {"100.64.0.1", "MAC-ID", "100.64.0.2", "PEER-ID "}})
    EXPECT_FALSE(plain.verifies(host, mac, phone, peer)) << host << mac << phone << peer;

  PhoneConfig travel = minimal();
  travel.travelMacID = "TRAVEL-MAC";
  travel.travelPeerID = "TRAVEL-PEER";
  EXPECT_FALSE(travel.verifies("100.64.0.1", "MAC-ID", "100.64.0.2", "PEER-ID"));
  EXPECT_TRUE(travel.verifies("100.64.0.1", "TRAVEL-MAC", "100.64.0.2", "TRAVEL-PEER"));

  PhoneConfig off = minimal();
  off.travelEnabled = false;
  EXPECT_FALSE(off.verifies("100.64.0.1", "MAC-ID", "100.64.0.2", "PEER-ID"));
}

TEST(PhoneConfigSession, OpensTheEndpointWithTheRecordAsItWas) {
  testing::ScriptedLibrary library;
  PhoneConfig config = minimal();
  auto onPhone = config.session(std::nullopt, library.api());
  auto onEndpoint = config.session(nearby::NearbyDevice{"192.168.1.20", 62078, "Ann"}, library.api());
  config.pairing = bytes("changed later");
  onPhone->tap(0.5, 0.5);
  onEndpoint->tap(0.5, 0.5);
  EXPECT_EQ(library.callsOf("open"), (std::vector<std::string>{"open 100.64.0.2 49152 " + kRecordText,
                                                               "open 192.168.1.20 62078 " + kRecordText}));
  onPhone.reset();
  onEndpoint.reset();
}

// The secret against HKDF written out with Python's hmac module, for several records.
TEST(LiveKey, SecretAgreesWithPythonsHmac) {
  struct Input {
    std::string pairing, macID, peerID;
  };
  const Input inputs[] = {{kRecordText, "MAC-ID", "PEER-ID"},
                          {kRecordText, "MAC-ID", "PEER-IE"},
                          {kRecordText + " ", "MAC-ID", "PEER-ID"},
                          {"", "A", "B"},
                          {std::string(300, 'x'), "5F1D0C2A-0000-4000-8000-000000000001", "ÅÄÖ"}};
  std::string args;
  for (const auto& in : inputs)
    args += " " + base::hex(bytes(in.pairing)) + "," + base::hex(bytes(in.macID)) + "," + base::hex(bytes(in.peerID));
  const std::string program =
      "import base64,hashlib,hmac,sys\n"
      "for a in sys.argv[1:]:\n"
      "  k,m,p=[bytes.fromhex(x) for x in a.split(',')]\n"
      "  prk=hmac.new(b'Quill Tanbar sheet v7',k,hashlib.sha256).digest()\n"
      "  okm=hmac.new(prk,m+b'/'+p+b'\\x01',hashlib.sha256).digest()\n"
      "  print(base64.b64encode(okm).decode())\n";
  const std::string lines = python(program, args);
  std::size_t at = 0;
  for (const auto& in : inputs) {
    const std::size_t end = lines.find('\n', at);
    ASSERT_NE(end, std::string::npos) << lines;
    const std::string line = lines.substr(at, end - at);
    at = end + 1;
    PhoneConfig config = minimal();
    config.pairing = bytes(in.pairing);
    config.macID = in.macID;
    config.peerID = in.peerID;
    const auto live = config.liveConfig("Ann’s Mac");
    EXPECT_EQ(live.secret, line) << in.macID << "/" << in.peerID;
    EXPECT_EQ(live.secret.size(), 44u);
    EXPECT_EQ(live.secret.back(), '=');
    EXPECT_TRUE(live.key()) << "the live link reads it back as its 32-byte key";
  }
}

TEST(LiveKey, LiveRecordTakesTheRouteAndTheHostName) {
  PhoneConfig config = minimal();
  const auto live = config.liveConfig("Ann’s Mac");
  EXPECT_EQ(live.host, "100.64.0.1");
  EXPECT_EQ(live.phone, "100.64.0.2");
  EXPECT_EQ(live.name, "Ann’s Mac");
  EXPECT_EQ(config.liveConfig("").name, "Mac");

  PhoneConfig travel = config;
  travel.travelMacID = "OTHER";
  travel.travelPeerID = "OTHER";
  travel.travelEnabled = false;
  EXPECT_EQ(travel.liveConfig("x").secret, live.secret) << "the travel identifiers are not part of the key";
  EXPECT_EQ(travel.liveConfig("x").host, "nearby");
}

}  // namespace
}  // namespace valtric::phone::record
