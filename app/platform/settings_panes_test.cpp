/*
 * Checks the pane opener end to end, with a shell script in a fresh temporary folder standing in
 * for the desktop's opener. SetUp points VALTRIC_OPEN at the script, the script records its
 * arguments in a file, and asked() polls for that file, because openSettingsPane may return before
 * the script has run.
 */
#include "platform/settings_panes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace valtric::platform {
namespace {

using namespace std::chrono_literals;

// An opener of the test's that writes what it was asked to open.
class Opener : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/valtric-opener-XXXXXX";
    folder = ::mkdtemp(pattern);
    const auto program = folder / "open";
    // The script writes asked.part and then renames it, so the polling test never finds asked half
    // written.
    std::ofstream(program) << "#!/bin/sh\necho \"$@\" > '" << (folder / "asked.part").string() << "'\nmv '"
                           << (folder / "asked.part").string() << "' '" << (folder / "asked").string() << "'\n";
    ::chmod(program.c_str(), 0755);
    ::setenv("VALTRIC_OPEN", program.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("VALTRIC_OPEN");
    std::filesystem::remove_all(folder);
  }
  std::optional<std::string> asked() {
    // Waits at most 500 times 10 ms, about five seconds; a file still missing then gives none.
    for (int i = 0; i < 500 && !std::filesystem::exists(folder / "asked"); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(folder / "asked");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return line;
  }
  std::filesystem::path folder;
};

TEST_F(Opener, TheLocalNetworkPaneOpensTheDnsSdDaemonsConfiguration) {
  EXPECT_TRUE(openSettingsPane(localNetworkPane));
  EXPECT_EQ(asked(), std::optional<std::string>("/etc/avahi/avahi-daemon.conf"));
}

TEST_F(Opener, OtherPanesOrNoOpenerOpenNothing) {
  EXPECT_FALSE(openSettingsPane("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));
  EXPECT_FALSE(openSettingsPane("not a url"));
  ::setenv("VALTRIC_OPEN", (folder / "absent").c_str(), 1);
  EXPECT_FALSE(openSettingsPane(localNetworkPane));
  EXPECT_FALSE(std::filesystem::exists(folder / "asked"));
}

}  // namespace
}  // namespace valtric::platform
