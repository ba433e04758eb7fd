/*
 * Checks the layout at the compact limit and in each mix of voice and task, and the meter at both
 * ends of its range.
 */
#include "phone/viewer/viewer_layout.hpp"

#include <gtest/gtest.h>

namespace valtric::phone::viewer {
namespace {

TEST(ViewerLayout, CompactBelowSevenHundredFiftyPoints) {
  // The two heights sit on either side of the limit: 750 itself is already full size.
  const ViewerLayout compact(false, false, 749), full(false, false, 750);
  EXPECT_TRUE(compact.compact);
  EXPECT_EQ(compact.row, 32);
  EXPECT_EQ(compact.gap, 7);
  EXPECT_EQ(compact.spacing, 10);
  EXPECT_EQ(compact.titleSize, 22);
  EXPECT_EQ(compact.captionMargin, 3);
  EXPECT_FALSE(compact.gestureHint);
  EXPECT_FALSE(full.compact);
  EXPECT_EQ(full.row, 38);
  EXPECT_EQ(full.gap, 10);
  EXPECT_EQ(full.spacing, 16);
  EXPECT_EQ(full.titleSize, 26);
  EXPECT_EQ(full.captionMargin, 9);
  EXPECT_TRUE(full.gestureHint);
}

TEST(ViewerLayout, EndButtonFollowsTheMode) {
  struct Case {
    bool voice, task;
    const char* title;
    const char* symbol;
    bool stop, hint;
  } cases[] = {
      {true, false, "End session", "stop.fill", true, false},
      {false, true, "End session", "xmark", true, false},
      {true, true, "End session", "stop.fill", true, false},
      {false, false, "Close viewer", "xmark", false, true},
  };
  for (const auto& c : cases) {
    // A height of 900 rules out compact, so the hint depends on the mode alone.
    const ViewerLayout l(c.voice, c.task, 900);
    EXPECT_EQ(l.endTitle, c.title);
    EXPECT_EQ(l.endSymbol, c.symbol);
    EXPECT_EQ(l.endStop, c.stop);
    EXPECT_EQ(l.gestureHint, c.hint);
  }
}

TEST(ViewerLayout, MeterBarsGrowWithTheLevel) {
  // Weights and floor are whole numbers, so exact comparison holds: 12 + 5 = 17.
  EXPECT_EQ(meterHeights(1), (std::array<double, 5>{17, 26, 34, 22, 14}));
  EXPECT_EQ(meterHeights(0), (std::array<double, 5>{5, 5, 5, 5, 5}));
}

}  // namespace
}  // namespace valtric::phone::viewer
