/*
 * Checks which drawing a step gets, how it enters with and without the spring, and the glow's
 * colours in a rendered row of all three drawings. The entrance is observed through scale() and
 * opacity(), the glow through pixels of a screenshot.
 */
#include "companion/qt/guide_drawing.hpp"

#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QTest>

#include "style/orrin_style.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::qt {
namespace {

using Drawing = GuideDrawing::Drawing;

TEST(GuideDrawing, EachStepHasItsDrawing) {
  const std::pair<core::SetupStep, Drawing> cases[] = {
      {core::SetupStep::network, Drawing::computer}, {core::SetupStep::developer, Drawing::phone},
      {core::SetupStep::control, Drawing::phone},    {core::SetupStep::pair, Drawing::computer},
      {core::SetupStep::mac, Drawing::computer},     {core::SetupStep::share, Drawing::phone},
      {core::SetupStep::tryIt, Drawing::orb},        {core::SetupStep::shortcut, Drawing::phone},
      {core::SetupStep::remote, Drawing::computer},
  };
  for (const auto& [step, drawing] : cases) EXPECT_EQ(GuideDrawing::drawingFor(step), drawing) << id(step);
}

TEST(GuideDrawing, SpringsFromSmallAndFaintWhenShownOrShowsAtOnceWithReduceMotion) {
  testing::application();
  GuideDrawing moving(core::SetupStep::control, false);
  EXPECT_DOUBLE_EQ(moving.scale(), GuideDrawing::startScale);
  EXPECT_DOUBLE_EQ(moving.opacity(), GuideDrawing::startOpacity);
  moving.show();
  // The spring advances only while events are processed, so the test polls. It lasts 380 ms, and
  // the 2000 ms limit leaves room for a slow machine.
  QTRY_COMPARE_WITH_TIMEOUT(moving.scale(), 1.0, 2000);
  EXPECT_DOUBLE_EQ(moving.opacity(), 1.0);

  GuideDrawing still(core::SetupStep::control, true);
  still.show();
  // No waiting here: showEvent sets the progress before show() returns.
  EXPECT_DOUBLE_EQ(still.scale(), 1.0) << "Reduce Motion: no spring";
  EXPECT_DOUBLE_EQ(still.opacity(), 1.0);
}

// The three drawings side by side: the glow is clear at the corners of its 320-point square and
// turns towards the ocean ink (0.28 over the base at the centre) on the way in.
TEST(GuideDrawing, ScreenshotShowsTheGlowAndTheThreeDrawings) {
  testing::application();
  QWidget sheet;
  style::darkLook(&sheet);
  auto* row = new QHBoxLayout(&sheet);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  std::vector<GuideDrawing*> drawings;
  for (core::SetupStep step : {core::SetupStep::control, core::SetupStep::network, core::SetupStep::tryIt}) {
    // Reduce Motion puts the drawings at full size at once, so the picture doesn't depend on
    // timing.
    drawings.push_back(new GuideDrawing(step, true));
    drawings.back()->setFixedSize(int(GuideDrawing::glowSide), int(GuideDrawing::glowSide));
    row->addWidget(drawings.back());
  }
  const QImage shot = testing::screenshot(&sheet, "guide_drawings");
  const int baseBlue = qBlue(testing::rgb(style::OrrinStyle::base));
  // The ink mixed over the base at the glow's centre, with channels from 0 to 1; adding 0.5 before
  // the cut to int rounds to the nearest level.
  const int centreBlue = int((style::OrrinInk::ocean.blue * GuideDrawing::glowOpacity +
                              style::OrrinStyle::base.blue * (1 - GuideDrawing::glowOpacity)) *
                                 255 +
                             0.5);
  for (GuideDrawing* drawing : drawings) {
    // The point (2, 2) is about 223 from the centre, past the glow's radius of 160, where the
    // gradient stays at its clear last stop.
    EXPECT_TRUE(testing::near(shot.pixel(drawing->mapTo(&sheet, QPoint(2, 2))), testing::rgb(style::OrrinStyle::base)))
        << "clear at the corner";
    // 70 across and 70 up is about 99 from the centre, 62% of the radius, so the ink's alpha there
    // is near 0.11. The point is just inside the corner of the symbol's box, which spans 85 to
    // 235, so the check relies on the symbols leaving that corner unpainted.
    const int halfway = qBlue(shot.pixel(drawing->mapTo(&sheet, QPoint(160 + 70, 160 - 70))));
    EXPECT_GT(halfway, baseBlue + 10);
    EXPECT_LT(halfway, centreBlue);
  }
}

}  // namespace
}  // namespace valtric::companion::qt
