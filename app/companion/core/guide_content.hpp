// What the set-up guide shows for a model state: its step, buttons and remote-access section.
#pragma once

#include <array>
#include <string>

#include "companion/core/companion_settings.hpp"
#include "companion/core/live_dashboard.hpp"

namespace valtric::companion::core {

struct RemoteSection {
  bool pairShown = false;
  bool pairEnabled = false;
  std::string switchTitle;
  bool switchEnabled = false;
  bool switchTo = false;  // the state the switch asks for
  bool wifiWarning = false;
  bool retryEnabled = false;
  std::string status;
};

struct GuideContent {
  SetupStep step = SetupStep::network;
  std::string menuTitle;
  std::string title;
  std::string symbol;
  std::string summary;
  std::array<std::string, 3> instructions;
  bool getBothApps = false;  // the download link of the first step
  bool pairShown = false;    // the pairing step's "Pair iPhone"
  bool pairEnabled = false;
  bool remoteShown = false;
  RemoteSection remote;
  bool awayShown = false;
  bool backEnabled = false;
  std::string primary;  // "Next", or "Done" on the last step
};

GuideContent guideContent(const DashboardState& state, const CompanionSettings& settings);
// The step the guide's "Back" and "Next" move to; none past either end.
std::optional<SetupStep> previousStep(SetupStep step);
std::optional<SetupStep> nextStep(SetupStep step);

}  // namespace valtric::companion::core
