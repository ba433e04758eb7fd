/*
 * Checks the guide's content at both ends of its nine steps, on the pairing step and on the
 * remote-access step. Each test gets its content through at(), which puts a state on the wanted
 * step and calls guideContent() with default settings. The remote section is covered by a table of
 * states with the expected wording and flags beside them.
 */
#include "companion/core/guide_content.hpp"

#include <gtest/gtest.h>

namespace valtric::companion::core {
namespace {

// The state is taken by value, so setting the step leaves the caller's copy as it was and one
// state can be tried on several steps.
GuideContent at(SetupStep step, DashboardState m = {}) {
  m.step = step;
  return guideContent(m, CompanionSettings{});
}

TEST(GuideContent, FirstAndLastSteps) {
  auto first = at(SetupStep::network);
  EXPECT_EQ(first.menuTitle, "Step 1 of 9");
  EXPECT_FALSE(first.backEnabled);
  EXPECT_EQ(first.primary, "Next");
  EXPECT_TRUE(first.awayShown);
  EXPECT_TRUE(first.getBothApps);
  // The 35 characters are 17 of wording and 18 for the host with its slash; what follows the slash
  // is not compared.
  EXPECT_EQ(first.instructions[0].substr(0, 35), "Get both apps at orrin.valtric.app/");

  auto last = at(SetupStep::remote);
  EXPECT_EQ(last.menuTitle, "Step 9 of 9");
  EXPECT_TRUE(last.backEnabled);
  EXPECT_EQ(last.primary, "Done");
  EXPECT_FALSE(last.awayShown);
  EXPECT_TRUE(last.remoteShown);
  // Past either end there is no step, and these empty results are what disables Back and turns
  // Next into Done.
  EXPECT_FALSE(nextStep(SetupStep::remote));
  EXPECT_FALSE(previousStep(SetupStep::network));
  EXPECT_EQ(nextStep(SetupStep::pair), SetupStep::mac);
}

TEST(GuideContent, PairingStepOffersPairWhileOnline) {
  DashboardState m;
  EXPECT_TRUE(at(SetupStep::pair, m).pairShown);
  EXPECT_FALSE(at(SetupStep::pair, m).pairEnabled);
  m.online = true;
  EXPECT_TRUE(at(SetupStep::pair, m).pairEnabled);
  EXPECT_FALSE(at(SetupStep::mac, m).pairShown);
}

TEST(GuideContent, RemoteSectionByState) {
  struct Case {
    const char* what;
    bool travel, travelReady, remote, wifi, busy, installing;
    const char* note;
    const char* title;
    bool enabled, warning, retry, pair;
    const char* status;
  } cases[] = {
      {"off", false, false, false, true, false, false, "", "Enable remote access", true, false, true, false,
       "Off. Your phone can still connect over the same Wi-Fi."},
      {"on, waiting", true, false, true, true, false, false, "", "Disable remote access", true, false, true, true,
       "Waiting for Tailscale"},
      {"on, connected", true, true, true, true, false, false, "", "Disable remote access", true, false, true, true,
       "Connected via Tailscale"},
      {"on, Tailscale only", true, true, true, false, false, false, "", "Disable remote access", true, true, true, true,
       "Connected via Tailscale"},
      {"switching", true, false, false, false, true, false, "", "Updating\xE2\x80\xA6", false, true, false, true,
       "Waiting for Tailscale"},
      {"installing", false, false, false, true, false, true, "", "Enable remote access", false, false, true, false,
       "Off. Your phone can still connect over the same Wi-Fi."},
      {"failed switch", false, false, false, true, false, false, "End the current session before changing Travel.",
       "Enable remote access", true, false, true, false, "End the current session before changing Travel."},
  };
  for (const auto& c : cases) {
    // A fresh state for each case, so that no flag carries over from the one before.
    DashboardState m;
    m.travel = c.travel;
    m.travelReady = c.travelReady;
    m.remote = c.remote;
    m.wifi = c.wifi;
    m.travelBusy = c.busy;
    m.installing = c.installing;
    m.travelNote = c.note;
    const auto r = at(SetupStep::remote, m).remote;
    EXPECT_EQ(r.switchTitle, c.title) << c.what;
    EXPECT_EQ(r.switchEnabled, c.enabled) << c.what;
    // Not a column of the table, as the switch asks for the opposite of the present state in every
    // case, even while it is disabled.
    EXPECT_EQ(r.switchTo, !c.travel) << c.what;
    EXPECT_EQ(r.wifiWarning, c.warning) << c.what;
    EXPECT_EQ(r.retryEnabled, c.retry) << c.what;
    EXPECT_EQ(r.pairShown, c.pair) << c.what;
    EXPECT_EQ(r.status, c.status) << c.what;
  }
}

}  // namespace
}  // namespace valtric::companion::core
