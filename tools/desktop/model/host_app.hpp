// The simulated host app with its "Open Valtric" button.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "desktop/model/simulated_desktop.hpp"

namespace tools::desktop {

// How the host app lays out its sidebar and its "Open Valtric" button.
struct HostLayout {
  std::optional<double> buttonAfter = 0.3;  // seconds after start; none: never shown
  bool titled = true;                       // false: empty title, the name in the description
  bool pressable = true;                    // the button offers "AXPress"
  bool enabled = true;
  bool pressWorks = true;  // pressing it (by action or click) opens the agent app
  int filler = 0;          // elements the search meets before the button
  bool covered = false;    // another element lies over the button
  Point buttonAt{24, 420};
  Size buttonSize{200, 32};
};

// The simulated host app with its sidebar button "Open Valtric".
class HostApp final : public SimApp {
 public:
  static constexpr const char* buttonTitle = "Open Valtric";

  HostApp(SimulatedDesktop& desktop, std::string bundleID, HostLayout layout = {});

  // What the button does (starts the agent app), `openDelay` seconds after a
  // press.
  std::function<void()> openValtric;
  double openDelay = 0.8;

  int presses = 0;  // presses that took effect, by action or click
  bool buttonShown() const { return button_ != nullptr; }

 protected:
  NodePtr focusedWindow() override { return window_; }

 private:
  void showButton();
  bool pressed();

  HostLayout layout_;
  NodePtr window_;
  NodePtr list_;
  NodePtr button_;
};

}  // namespace tools::desktop
