// The viewer panel's measures and mode texts, worked out from its creation arguments.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace valtric::phone::viewer {

struct ViewerLayout {
  static constexpr double compactBelow = 750;  // points of content height
  static constexpr double width = 294;

  ViewerLayout(bool voice, bool hasTask, double height);

  bool compact;
  int row;      // height of a control row
  int gap;      // spacing between the control rows
  int spacing;  // spacing of the panel's column
  int titleSize;
  int captionMargin;
  std::string endTitle;
  std::string endSymbol;
  bool endStop;
  bool gestureHint;  // plain viewer, not compact
};

// The microphone meter's five bar heights at `level` (0 to 1), left to right.
std::array<double, 5> meterHeights(double level);

}  // namespace valtric::phone::viewer
