/*
 * Checks where the hand-over looks for the companion program and what is reported when it is not
 * there.
 */
#include "entry/companion_handover.hpp"

#include <gtest/gtest.h>

#include "tests/support/entry/entry_harness.hpp"

namespace valtric::entry {
namespace {

using testing::EntryHarness;

// The test program has no companion program beside it: the hand-over fails with its reason.
TEST(CompanionHandover, WithoutTheCompanionProgramTheFailureIsReported) {
  // Must hold first: if the program existed, launch would replace the process running it instead
  // of failing.
  ASSERT_FALSE(std::filesystem::exists(CompanionHandover::location()));
  EntryHarness harness;
  // No arguments, "--companion" and a "-psn_" word each choose companion mode, so all three must
  // end in the same failure.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--companion"}, {"-psn_0_1234"}}) {
    auto result = harness.run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Varora Orrin couldn\u2019t start. The companion app is not installed beside this "
                              "program."),
              std::string::npos)
        << result.err;
  }
}

TEST(CompanionHandover, LooksBesideThisProgram) {
  EXPECT_EQ(CompanionHandover::location().filename(), "valtric-companion");
  EXPECT_EQ(CompanionHandover::location().parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace valtric::entry
