// The README's "Try it by hand" section as a newcomer runs it: each of its blocks, taken from the
// README itself, run by bash from a folder where "build" is this build, with a home and runtime
// folder of the test's own. The phone's block runs on the private network it asks for.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/cli/child_process.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;

// The fenced block after the README's "<!-- by hand: NAME -->".
std::optional<std::string> block(const std::string& name) {
  std::ifstream in(std::filesystem::path(VALTRIC_SOURCE_DIR) / "README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const auto mark = readme.find("<!-- by hand: " + name + " -->");
  if (mark == std::string::npos) return std::nullopt;
  const auto open = readme.find("```sh\n", mark);
  const auto close = readme.find("\n```", open);
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  return readme.substr(open + 6, close - open - 6 + 1);
}

class ByHand : public ::testing::Test {
 protected:
  ByHand() {
    std::filesystem::create_directory_symlink(VALTRIC_BINARY_DIR, root / "build");
    for (const char* sub : {"home", "run"}) std::filesystem::create_directory(root / sub);
    ::chmod((root / "run").c_str(), 0700);
  }
  ~ByHand() override {
    // Whatever of the block's is left running, should it have stopped half-way.
    if (shell) ::kill(-shell->pid(), SIGKILL);
  }

  // Runs the block in a process group of its own, on the private network it asks for when
  // `network` (which ends with the group, and everything started in it with the network). Without
  // the block, `shell` stays empty.
  std::optional<int> run(const std::string& name, bool network = false) {
    const auto commands = block(name);
    EXPECT_TRUE(commands) << "the README has no block \"" << name << "\"";
    if (!commands) return std::nullopt;
    std::vector<std::string> args;
    if (network) args.push_back(std::string(VALTRIC_SOURCE_DIR) + "/tools/private-network");
    for (const char* word : {"/bin/bash", "-euc"}) args.emplace_back(word);
    args.push_back("cd \"$0\"\n" + *commands);
    args.push_back(root.string());
    shell = std::make_unique<ChildProcess>("/usr/bin/setsid", args,
                                           ChildProcess::Environment{{"HOME", (root / "home").string()},
                                                                     {"XDG_RUNTIME_DIR", (root / "run").string()},
                                                                     {"XDG_DATA_HOME", std::nullopt},
                                                                     {"XDG_CACHE_HOME", std::nullopt},
                                                                     {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                                     {"DISPLAY", std::nullopt},
                                                                     {"QT_QPA_PLATFORM", std::nullopt},
                                                                     {"VALTRIC_VIEWER_PROBE", std::nullopt},
                                                                     {"VALTRIC_TAILSCALE", "/bin/false"},
                                                                     {"VAL_TIMEOUT", std::nullopt},
                                                                     {"TERM", "dumb"}});
    return shell->wait(9s);
  }

  valtric::testing::TemporaryFolder folder;
  std::filesystem::path root = std::filesystem::canonical(folder.path());
  std::unique_ptr<ChildProcess> shell;
};

TEST_F(ByHand, ATaskGetsItsAnswers) {
  const auto status = run("a task");
  ASSERT_TRUE(shell);
  EXPECT_EQ(status, std::optional<int>(0)) << shell->err();
  const std::string out = shell->out();
  EXPECT_TRUE(out.starts_with("Trip Plan\nTrip Plan\nGetting There\nStops\nPacking List\n{\"answer\":")) << out;
  EXPECT_NE(out.find(R"("data":[{"Day":1,"City":"Lisbon","Nights":3},{"Day":4,"City":"Porto","Nights":4},)"
                     R"({"Day":8,"City":"Braga","Nights":2}]})"),
            std::string::npos)
      << out;
  EXPECT_TRUE(out.ends_with("}\n42\n")) << out;
}

TEST_F(ByHand, ThePhoneOpensNotesThroughTheViewer) {
  if (::geteuid() != 0) GTEST_SKIP() << "the phone's road needs root for its private network";
  for (const char* tool : {"/usr/bin/unshare", "/usr/sbin/avahi-daemon", "/usr/bin/avahi-publish", "/usr/bin/xvfb-run"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  const auto status = run("the phone", true);
  ASSERT_TRUE(shell);
  EXPECT_EQ(status, std::optional<int>(0)) << shell->out() << shell->err();
  EXPECT_NE(shell->out().find("Paired and verified over Wi-Fi.\n"), std::string::npos) << shell->out();
  EXPECT_NE(shell->out().find("Opened Notes.\nValtric Remote is off.\n"), std::string::npos) << shell->out();
}

// A newcomer's first question to the stand-in desktop the README starts.
TEST(ByHandHelp, TheDesktopSaysWhatItIs) {
  ChildProcess desktop(std::filesystem::path(VALTRIC_BINARY_DIR) / "tools" / "valtric-desktop", {"--help"});
  EXPECT_EQ(desktop.wait(5s), std::optional<int>(0)) << desktop.err();
  EXPECT_TRUE(desktop.out().starts_with("valtric-desktop: the stand-in desktop")) << desktop.out();
  EXPECT_NE(desktop.out().find("usage: valtric-desktop"), std::string::npos) << desktop.out();
}

}  // namespace
}  // namespace valtric
