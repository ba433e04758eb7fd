// The Secret Service store against GNOME Keyring on a session bus of the test's own, with
// secret-tool as the independent reader and writer of the same items.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/secrets/secret_store.hpp"
#include "tests/support/cli/child_process.hpp"

namespace valtric::platform::secrets {
namespace {

constexpr const char* kCopyMarker = "VALTRIC_KEYRING_COPY";
const SecretQuery kItem{"dev.valtric.valtric-mac-cli.iphone", "Valtric iPhone"};

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string secretTool(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) {
  testing::ChildProcess tool("/usr/bin/secret-tool", args, {}, std::move(input));
  EXPECT_EQ(tool.wait(), 0) << tool.err();
  return tool.out();
}

// Runs this test again inside `dbus-run-session` with an unlocked keyring in fresh folders.
class SecretService : public ::testing::Test {
 protected:
  bool insideSession() { return std::getenv(kCopyMarker) != nullptr; }

  void runInsideSession() {
    for (const char* tool :
         {"/usr/bin/dbus-run-session", "/usr/bin/dbus-send", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"})
      if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
    char pattern[] = "/tmp/valtric-keyring-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "run");
    ::chmod((root / "run").c_str(), 0700);
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // In a PID namespace of its own, so that no keyring daemon outlives the session; with its own
    // /proc, so that the program's threads are found under their own numbers (a leak checker
    // stops them at exit).
    testing::ChildProcess session(
        "/usr/bin/unshare",
        {"--pid", "--fork", "--kill-child", "--mount-proc", "/usr/bin/dbus-run-session", "--", "/bin/sh", "-c",
         // The unlocked daemon takes the bus name a moment later; asking the bus to start the
         // service answers once the name is owned.
         "printf valtric | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
         "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
         "org.freedesktop.DBus.StartServiceByName string:org.freedesktop.secrets uint32:0 >/dev/null && "
         "exec \"$0\" \"$1\"",
         testing::selfBinary().string(), filter},
        {{kCopyMarker, "1"},
         {"HOME", root.string()},
         {"XDG_DATA_HOME", (root / "data").string()},
         {"XDG_RUNTIME_DIR", (root / "run").string()},
         {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
    const auto status = session.wait(std::chrono::seconds(9));
    std::filesystem::remove_all(root);
    if (session.out().find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << session.out();
    EXPECT_EQ(status, 0) << session.out() << session.err();
  }
};

TEST_F(SecretService, ItemsAreWhatSecretToolReadsAndWrites) {
  if (!insideSession()) return runInsideSession();
  auto store = secretServiceStore();
  if (!store) GTEST_SKIP() << "no keyring answered on the session bus";

  std::vector<std::uint8_t> data;
  EXPECT_EQ(store->find(kItem, data), kSecretItemNotFound);
  EXPECT_EQ(store->update(kItem, bytes("x")), kSecretItemNotFound);
  ASSERT_EQ(store->add(kItem, "Valtric iPhone", bytes("{\"host\":\"nearby\"}")), kSecretSuccess);
  EXPECT_EQ(store->add(kItem, "Valtric iPhone", bytes("other")), kSecretDuplicateItem);

  const std::vector<std::string> lookup{"lookup", "service", kItem.service, "account", kItem.account};
  EXPECT_EQ(secretTool(lookup), "{\"host\":\"nearby\"}");
  EXPECT_NE(secretTool({"search", "--all", "service", kItem.service}).find("label = Valtric iPhone"),
            std::string::npos);

  ASSERT_EQ(store->update(kItem, bytes("{\"host\":\"100.64.0.1\"}")), kSecretSuccess);
  EXPECT_EQ(secretTool(lookup), "{\"host\":\"100.64.0.1\"}");

  secretTool({"store", "--label=From the tool", "service", kItem.service, "account", "tool"}, "written by the tool");
  ASSERT_EQ(store->find({kItem.service, "tool"}, data), kSecretSuccess);
  EXPECT_EQ(data, bytes("written by the tool"));
}

TEST_F(SecretService, IsChosenOverTheFileStoreWhenItAnswers) {
  if (!insideSession()) return runInsideSession();
  if (!secretServiceStore()) GTEST_SKIP() << "no keyring answered on the session bus";
  const std::filesystem::path folder = std::filesystem::path(std::getenv("HOME")) / "folder";
  ASSERT_EQ(openSecretStore(folder)->add({kItem.service, "chosen"}, "Chosen", bytes("kept")), kSecretSuccess);
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_EQ(secretTool({"lookup", "service", kItem.service, "account", "chosen"}), "kept");
}

// With no session bus to ask, the Secret Service is not tried and the file store serves.
TEST(SecretServiceAbsent, FileStoreServesWithoutASessionBus) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedAddress = address ? address : "", savedRuntime = runtime ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_FALSE(secretServiceStore());
  char pattern[] = "/tmp/valtric-secrets-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  EXPECT_EQ(openSecretStore(pattern)->add(kItem, "Valtric iPhone", bytes("filed")), kSecretSuccess);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(pattern) / "secrets.json"));
  std::filesystem::remove_all(pattern);
  if (address) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  if (runtime)
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace valtric::platform::secrets
