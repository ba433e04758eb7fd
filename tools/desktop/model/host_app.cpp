/*
 * Builds the window tree of a simulated host application and reveals a button in its sidebar after
 * a delay on the desktop's clock. The constructor lays out everything but the button at once and
 * schedules showButton, which hangs it below the sidebar list. A press by action or by click ends
 * in pressed(), which counts it and schedules the openValtric callback.
 */
#include "desktop/model/host_app.hpp"

#include <algorithm>

namespace tools::desktop {
namespace {

constexpr int groupWidth = 60;

}  // namespace

HostApp::HostApp(SimulatedDesktop& desktop, std::string bundleID, HostLayout layout)
    : SimApp(desktop, std::move(bundleID)), layout_(layout) {
  finishLaunching();
  window_ = root()->add(Node::make(
      "AXWindow", {{"AXTitle", std::string("VuveRUV")}, {"AXPosition", Point{0, 0}}, {"AXSize", Size{1280, 800}}}));
  auto split = window_->add(Node::make("AXSplitGroup"));
  auto sidebar = split->add(Node::make("AXGroup", {{"AXPosition", Point{0, 0}}, {"AXSize", Size{260, 800}}}));
  split->add(Node::make("AXGroup"))->add(Node::make("AXWebArea"));
  list_ = sidebar->add(Node::make("AXScrollArea"))->add(Node::make("AXGroup"));
  // Splits the filler into groups of at most 60 texts: a filler of 130 gives groups of 60, 60 and
  // 10, and 0 gives none.
  for (int left = layout_.filler; left > 0; left -= groupWidth) {
    auto group = list_->add(Node::make("AXGroup"));
    for (int i = 0; i < std::min(left, groupWidth); ++i)
      group->add(Node::make("AXStaticText", {{"AXValue", std::string("Conversation")}}));
  }
  if (layout_.buttonAfter) desktop.schedule(*layout_.buttonAfter, [this] { showButton(); });
  // Hit testing tries later siblings first, so this group, added after the split group, takes the
  // clicks meant for the button.
  if (layout_.covered)
    window_->add(Node::make("AXGroup", {{"AXPosition", layout_.buttonAt}, {"AXSize", layout_.buttonSize}}));
}

void HostApp::showButton() {
  if (terminated() || button_) return;
  // Two levels below the filler, so a breadth-first search meets it last.
  auto holder = list_->add(Node::make("AXGroup"))->add(Node::make("AXGroup"));
  std::map<std::string, NodeValue> attributes{{"AXTitle", std::string(layout_.titled ? buttonTitle : "")},
                                              {"AXEnabled", layout_.enabled ? 1.0 : 0.0},
                                              {"AXPosition", layout_.buttonAt},
                                              {"AXSize", layout_.buttonSize}};
  if (!layout_.titled) attributes["AXDescription"] = std::string(buttonTitle);
  button_ = holder->add(Node::make("AXButton", std::move(attributes)));
  if (layout_.pressable) button_->actions = {"AXPress"};
  button_->press = [this] { return pressed(); };
}

bool HostApp::pressed() {
  if (!layout_.enabled || !layout_.pressWorks || terminated()) return false;
  ++presses;
  // The timer gets its own copy of the callback, so replacing openValtric later does not change a
  // press already made.
  if (openValtric) desktop().schedule(openDelay, openValtric);
  return true;
}

}  // namespace tools::desktop
