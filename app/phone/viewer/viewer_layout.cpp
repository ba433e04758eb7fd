/*
 * Works out the panel's measures and mode texts once, from voice, task and height, and scales the
 * meter bars.
 */
#include "phone/viewer/viewer_layout.hpp"

#include "phone/viewer/viewer_texts.hpp"

namespace valtric::phone::viewer {

namespace {
constexpr std::array<double, 5> meterWeights = {12, 21, 29, 17, 9};
constexpr double meterFloor = 5;
}  // namespace

// The later initialisers read compact, so it must stay declared ahead of them in the struct.
ViewerLayout::ViewerLayout(bool voice, bool hasTask, double height)
    : compact(height < compactBelow),
      row(compact ? 32 : 38),
      gap(compact ? 7 : 10),
      spacing(compact ? 10 : 16),
      titleSize(compact ? 22 : 26),
      captionMargin(compact ? 3 : 9),
      endTitle(hasTask || voice ? ViewerTexts::endSession : ViewerTexts::closeViewer),
      endSymbol(voice ? "stop.fill" : "xmark"),
      endStop(voice || hasTask),
      gestureHint(!voice && !hasTask && !compact) {}

std::array<double, 5> meterHeights(double level) {
  std::array<double, 5> heights{};
  // At level 0.5 the middle bar is 0.5 * 29 + 5 = 19.5; the level is not clamped here.
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = level * meterWeights[i] + meterFloor;
  return heights;
}

}  // namespace valtric::phone::viewer
