#include "phone/words/pairing_setup.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/failure.hpp"
#include "phone/record/phone_config.hpp"
#include "platform/secrets/secret_store.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tests/support/cli/expect_failure.hpp"

namespace valtric::phone::words {
namespace {

using valtric::testing::failureText;

using namespace std::chrono_literals;

TEST(SetupOptions, ChooseTheRouteAndPortOrNameTheBadWord) {
  struct Case {
    std::vector<std::string> words;
    std::optional<SetupOptions> options;
    std::string failure;
  };
  const std::string port = "Expected the RemotePairing port. (64)";
  const std::string address = "Expected an IPv4 address. (64)";
  for (const auto& c : std::vector<Case>{
           {{}, SetupOptions{}, ""},
           {{"--json"}, SetupOptions{}, ""},
           {{"--tailscale"}, SetupOptions{.tailscale = true}, ""},
           {{"--peer", "100.64.0.9"}, SetupOptions{.tailscale = true, .peer = "100.64.0.9"}, ""},
           {{"--peer", "100.064.0.9"}, SetupOptions{.tailscale = true, .peer = "100.064.0.9"}, ""},
           {{"--reuse-shortcut"}, SetupOptions{.tailscale = true, .reuseShortcut = true}, ""},
           {{"--port", "1025"}, SetupOptions{.port = 1025, .portGiven = true}, ""},
           {{"--port", "65535", "--port", "2000"}, SetupOptions{.port = 2000, .portGiven = true}, ""},
           {{"--port", "1024"}, std::nullopt, port},
           {{"--port", "0"}, std::nullopt, port},
           {{"--port", "65536"}, std::nullopt, port},
           {{"--port", "+2000"}, std::nullopt, port},
           {{"--port"}, std::nullopt, port},
           {{"--peer"}, std::nullopt, address},
           {{"--peer", "phone.local"}, std::nullopt, address},
           {{"--peer", "100.64.0.256"}, std::nullopt, address},
           {{"--peer", "100.64.0"}, std::nullopt, address},
           {{"--wifi"}, std::nullopt, "Unknown option for iphone setup. (64)"},
       }) {
    std::string name;
    for (const auto& w : c.words) name += w + " ";
    if (c.options) {
      EXPECT_EQ(setupOptions(c.words), *c.options) << name;
    } else {
      EXPECT_EQ(failureText([&] { setupOptions(c.words); }), c.failure) << name;
    }
  }
}

class SavedShortcutFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valtric-saved-XXXXXX";
    folder = ::mkdtemp(pattern);
    std::filesystem::create_directories(folder / "remote");
    write("remote/secret", std::string(64, 'e') + "\n");
    write("remote/config.json", R"({"phone":"100.64.0.2","mac":"100.64.0.1","peer":"PEER","self":"MAC"})");
    write("target", "  00008110-ABC\n");
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  void write(const std::string& name, const std::string& text) { std::ofstream(folder / name) << text; }
  SavedShortcut read() { return savedShortcut(folder, "100.64.0.1", "MAC", "100.64.0.2", "PEER"); }
  std::filesystem::path folder;
};

TEST_F(SavedShortcutFiles, GiveTheKeyAndTheExpectedPhone) {
  auto saved = read();
  EXPECT_EQ(saved.key, std::string(64, 'e'));
  EXPECT_EQ(saved.target, "00008110-ABC");
}

TEST_F(SavedShortcutFiles, RefuseAnythingThatDoesNotMatchThisPhone) {
  const std::string refused = "The saved Shortcut does not match this phone. (77)";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"remote/secret", std::string(64, 'E')},
           {"remote/secret", std::string(63, 'e')},
           {"remote/secret", std::string(64, 'e') + "\n\n"},
           {"remote/config.json", R"({"phone":"100.64.0.3","mac":"100.64.0.1","peer":"PEER","self":"MAC"})"},
           {"remote/config.json", R"({"phone":"100.64.0.2","mac":"100.64.0.1","peer":"PEER"})"},
           {"remote/config.json", R"({"phone":"100.64.0.2","mac":"100.64.0.1","peer":"PEER","self":"MAC","n":1})"},
           {"remote/config.json", "not json"},
       }) {
    SetUp();
    write(name, text);
    EXPECT_EQ(failureText([&] { read(); }), refused) << name << ": " << text;
  }
  SetUp();
  std::filesystem::remove(folder / "target");
  EXPECT_EQ(failureText([&] { read(); }), refused);
}

TEST(PairingKey, IsSixtyFourFreshLowerCaseHexDigits) {
  auto a = freshKey(), b = freshKey();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

// The built program: a stored record that cannot be read is no pairing; a readable one is.
TEST(SetupWord, AnUnreadableRecordCountsAsNotPaired) {
  char pattern[] = "/tmp/valtric-setup-XXXXXX";
  std::filesystem::path home = ::mkdtemp(pattern);
  auto folder = home / ".local/share/Valtric Phone";
  std::filesystem::create_directories(folder);
  auto store = platform::secrets::fileSecretStore(folder);
  ASSERT_EQ(store->add(record::PhoneConfig::lookup(), record::PhoneConfig::account, {'{', 'x'}),
            platform::secrets::kSecretSuccess);
  valtric::testing::ChildProcess::Environment env{{"HOME", home.string()},
                                                  {"XDG_DATA_HOME", std::nullopt},
                                                  {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                  {"XDG_RUNTIME_DIR", home.string()}};
  auto run = [&](const std::vector<std::string>& words) {
    std::vector<std::string> args{"iphone", "setup"};
    args.insert(args.end(), words.begin(), words.end());
    valtric::testing::ChildProcess child(valtric::testing::builtBinary(), args, env);
    child.wait(8s);
    return child.err();
  };
  EXPECT_EQ(run({"--port", "1"}), "valtric-mac-cli: Expected the RemotePairing port.\n");

  record::PhoneConfig record;
  record.host = record.phone = "nearby";
  record.key = std::string(64, 'f');
  record.pairing = {'x'};
  const auto text = record.json();
  ASSERT_EQ(store->update(record::PhoneConfig::lookup(), std::vector<std::uint8_t>(text.begin(), text.end())),
            platform::secrets::kSecretSuccess);
  EXPECT_EQ(run({"--port", "1"}), "valtric-mac-cli: Already paired. Run iphone start.\n");
  std::filesystem::remove_all(home);
}

// A record kept by a Secret Service that is gone now: the keychain's failure, never "not paired",
// and no new pairing into another store.
TEST(SetupWord, ARecordInAKeyringThatIsGoneIsAKeychainFailure) {
  char pattern[] = "/tmp/valtric-setup-XXXXXX";
  std::filesystem::path home = ::mkdtemp(pattern);
  auto folder = home / ".local/share/Valtric Phone";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / platform::secrets::secretServiceMarker).close();
  valtric::testing::ChildProcess::Environment env{{"HOME", home.string()},
                                                  {"XDG_DATA_HOME", std::nullopt},
                                                  {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                  {"XDG_RUNTIME_DIR", home.string()}};
  for (const char* word : {"setup", "serve", "shortcut"}) {
    valtric::testing::ChildProcess child(valtric::testing::builtBinary(), {"iphone", word}, env);
    EXPECT_EQ(child.wait(8s), std::optional<int>(77)) << word;
    EXPECT_EQ(child.err(), "valtric-mac-cli: Unlock the login keychain and allow Valtric iPhone access.\n") << word;
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "secrets.json"));
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace valtric::phone::words
