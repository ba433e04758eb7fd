#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/entry.hpp"
#include "cli/phone_cli_stub.hpp"
#include "tests/support/cli/entry_harness.hpp"

namespace valtric::phone {
namespace {

using testing::EntryHarness;
using testing::ScopedEnv;

mode_t modeOf(const std::filesystem::path& p) {
  struct stat st {};
  stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class PhoneCLITest : public ::testing::Test {
 protected:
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
  EXPECT_EQ(umask(022), 077u) << "the file-creation mask is 077 from then on";
}

TEST_F(PhoneCLITest, UncreatableFolderIsReportedAsUnreadableInput) {
  {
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

TEST(SHA256Digest, MapsEachByteToTwoLowercaseHexDigits) {
  struct Case {
    std::string input;
    std::string hex;  // FIPS 180-2 vectors
  };
  for (const auto& c : {Case{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
                        Case{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}}) {
    auto parts = SHA256Digest::hash(c.input).map();
    std::string joined;
    for (const auto& p : parts) {
      EXPECT_EQ(p.size(), 2u);
      joined += p;
    }
    EXPECT_EQ(joined, c.hex);
  }
  SHA256Digest zeroes;
  zeroes.bytes[31] = 0x0a;
  EXPECT_EQ(zeroes.map()[0], "00");
  EXPECT_EQ(zeroes.map()[31], "0a");
}

}  // namespace
}  // namespace valtric::phone
