/*
 * Runs the command through the entry harness and checks the process state, folder and messages
 * that the companion launch leaves behind, both when its folder can be created and when it cannot.
 */
#include <csignal>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/companion_stub.hpp"
#include "tests/support/cli/entry_harness.hpp"

namespace valtric::cli {
namespace {

using testing::EntryHarness;
using testing::ScopedEnv;

TEST(CompanionLaunch, PreparesTheProcessAndReturnsAfterItsAlert) {
  EntryHarness harness;
  // Starts from a looser mask, so the 077 found later must come from the launch.
  mode_t saved = umask(022);
  auto result = harness.run({});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(result.err.starts_with("Varora Orrin couldn\u2019t start\n")) << result.err;
  auto folder = harness.home() / ".local/share/Valtric Phone";
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A mask can be read only by setting one, so this line checks it and restores the saved one.
  EXPECT_EQ(umask(saved), 077u);
  struct sigaction pipe {};
  sigaction(SIGPIPE, nullptr, &pipe);
  EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

TEST(CompanionLaunch, UncreatableFolderIsReportedAsUnreadableInput) {
  EntryHarness harness;
  {
    // A regular file where the data folder belongs makes creating folders below it fail.
    std::FILE* f = std::fopen((harness.folder() / "file").c_str(), "w");
    std::fclose(f);
  }
  ScopedEnv data("XDG_DATA_HOME", (harness.folder() / "file").string());
  mode_t saved = umask(022);
  auto result = harness.run({"--companion"});
  umask(saved);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "valtric-mac-cli: Unable to read input.\n");
}

}  // namespace
}  // namespace valtric::cli
