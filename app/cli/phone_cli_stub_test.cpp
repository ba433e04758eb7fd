/*
 * Runs the iphone commands through the entry harness and checks exit status, both output streams
 * and the folder they create. The fixture fixes the file-creation mask around each test, because
 * the command changes it for the whole process.
 */
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/entry.hpp"
#include "cli/phone_cli_stub.hpp"
#include "tests/support/cli/entry_harness.hpp"

namespace valtric::cli {
namespace {

using testing::EntryHarness;
using testing::ScopedEnv;

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  // Drops the file type and keeps only the permission bits.
  return st.st_mode & 07777;
}

class PhoneCLITest : public ::testing::Test {
 protected:
  // Starting from 022, a directory would normally get 0755, so a mode of 0700 shows that the
  // command tightened the mask itself.
  void SetUp() override { savedMask = umask(022); }
  void TearDown() override { umask(savedMask); }
  EntryHarness harness;
  mode_t savedMask = 0;
};

TEST_F(PhoneCLITest, HelpCreatesThePrivateConfigurationFolder) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"iphone"}, {"iphone", "--help"}, {"iphone", "-h", "x"}}) {
    auto result = harness.run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string(PhoneCLI::help) + "\n");
    EXPECT_EQ(result.err, "");
  }
  auto folder = harness.home() / ".local/share/Valtric Phone";
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(harness.home() / ".local/share"), 0700u);
  // umask returns the previous mask, so this call reads what the command left behind.
  EXPECT_EQ(umask(022), 077u) << "the file-creation mask is 077 from then on";
}

TEST_F(PhoneCLITest, UncreatableFolderIsReportedAsUnreadableInput) {
  {
    // A regular file stands where a parent directory is needed, so creating the data folder below
    // it must fail.
    std::FILE* f = std::fopen((harness.folder() / "file").c_str(), "w");
    std::fclose(f);
  }
  ScopedEnv data("XDG_DATA_HOME", (harness.folder() / "file" / "data").string());
  auto result = harness.run({"iphone", "--help"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "valtric-mac-cli: Unable to read input.\n");
}

TEST_F(PhoneCLITest, OtherCommandsFailAsFailures) {
  auto result = harness.run({"iphone", "setup"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "valtric-mac-cli: The iPhone commands are not part of this build.\n");
}

}  // namespace
}  // namespace valtric::cli
