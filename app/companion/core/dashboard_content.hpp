// What the dashboard panel shows for a model state: its screen, texts and enabled buttons.
#pragma once

#include <array>
#include <string>

#include "companion/core/live_dashboard.hpp"

namespace valtric::companion::core {

enum class DashboardScreen { pairing, guide, home };

// The pairing code while one is shown, else the guide while it is open, else the home screen.
DashboardScreen dashboardScreen(const DashboardState& state);

// One line of the home screen's checklist.
struct ChecklistRow {
  enum class Action { help, install, grant, launch };
  std::string icon;
  std::string title;
  std::string detail;
  bool done = false;
  std::string offer;
  Action action = Action::help;
  bool offerShown = false;  // not done, or offered even when done
  bool offerEnabled = true;
  int offerWidth = 74;
};

struct HomeContent {
  std::string title;
  std::string detail;
  std::array<ChecklistRow, 4> rows;
  // Online: the hint line with its symbol; offline: the Local Network line with its buttons.
  bool hintLine = false;
  std::string hintSymbol;
  std::string hint;
  bool orbAnnounced = false;  // the orb's dismiss button is shown to Accessibility
  bool pairEnabled = false;
  bool viewEnabled = false;
};

HomeContent homeContent(const DashboardState& state);

}  // namespace valtric::companion::core
