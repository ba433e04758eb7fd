/*
 * Pins the order, numbering and wording of the set-up steps, so that moving an enum value or a row
 * of the text table without the other shows up as a failure.
 */
#include "companion/core/setup_step.hpp"

#include <gtest/gtest.h>

namespace valtric::companion::core {
namespace {

TEST(SetupStep, RawValuesMapToTheNineStepsInOrder) {
  for (int raw = 0; raw < 9; ++raw) {
    // ASSERT ends the test here, because the next lines dereference the optional.
    ASSERT_TRUE(setupStep(raw)) << raw;
    EXPECT_EQ(id(*setupStep(raw)), raw);
    EXPECT_EQ(allSetupSteps[raw], *setupStep(raw));
  }
  // 9 and -1 are the nearest values outside the range, one on each side.
  EXPECT_FALSE(setupStep(9));
  EXPECT_FALSE(setupStep(-1));
  EXPECT_EQ(setupStep(7), SetupStep::shortcut);
}

TEST(SetupStep, MenuTitleCountsFromOne) {
  EXPECT_EQ(stepMenuTitle(SetupStep::network), "Step 1 of 9");
  EXPECT_EQ(stepMenuTitle(SetupStep::remote), "Step 9 of 9");
}

// Written out by hand rather than read from the table, so a shifted row is caught by its title and
// symbol.
TEST(SetupStep, TitlesSymbolsAndSummaries) {
  struct Case {
    SetupStep step;
    const char* title;
    const char* symbol;
  } cases[] = {
      {SetupStep::network, "Get the Mac app", "laptopcomputer"},
      {SetupStep::developer, "Enable Developer Mode", "hammer"},
      {SetupStep::control, "Allow iPhone control", "iphone.gen3"},
      {SetupStep::pair, "Scan the Mac code", "qrcode.viewfinder"},
      {SetupStep::mac, "Set up voice", "waveform"},
      {SetupStep::share, "Share your screen", "rectangle.on.rectangle"},
      {SetupStep::tryIt, "Try a conversation", "mic"},
      {SetupStep::shortcut, "Set the Action Button", "button.programmable"},
      {SetupStep::remote, "Away from home", "globe"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title(c.step), c.title);
    EXPECT_EQ(symbol(c.step), c.symbol);
    EXPECT_FALSE(summary(c.step).empty());
    // Every step needs all three lines; the host matters only to the first step.
    for (const auto& line : instructions(c.step, "example.org")) EXPECT_FALSE(line.empty()) << c.title;
  }
  EXPECT_EQ(summary(SetupStep::mac),
            "The Mac shows what\xE2\x80\x99s left to do. You only need to finish these steps once.");
}

TEST(SetupStep, FirstInstructionNamesTheDownloadHost) {
  const auto lines = instructions(SetupStep::network, "apps.example.org");
  // The whole sentence is compared, so a lost space where prefix, host and suffix meet would fail
  // too.
  EXPECT_EQ(lines[0],
            "Get both apps at apps.example.org/download. Install Varora Orrin through TestFlight on iPhone. On Mac, "
            "unzip and move Varora Orrin to Applications.");
  // The host "x" must not appear here, since other steps keep their table text.
  EXPECT_EQ(instructions(SetupStep::tryIt, "x")[0],
            "Tap + in the upper right. Say \xE2\x80\x9CTap plus twice on my iPhone.\xE2\x80\x9D Look for 2.");
}

}  // namespace
}  // namespace valtric::companion::core
