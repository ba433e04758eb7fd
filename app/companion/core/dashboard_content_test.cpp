/*
 * Feeds hand-made states to dashboardScreen() and homeContent() and compares the texts and flags
 * that come back. Many tests begin with ready(), a state that meets every condition, and change
 * one field, so that a difference in the result can be put down to that field. Others begin with a
 * default state, in which nothing is connected, granted or running. Expected texts are written out
 * here instead of taken from CompanionTexts, so a reworded text has to be changed in both places.
 */
#include "companion/core/dashboard_content.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace valtric::companion::core {
namespace {

using Action = ChecklistRow::Action;

// The name in mic carries the current driver's prefix, which matters for the voice row: with the
// previous one the install offer would still be shown.
DashboardState ready() {
  DashboardState m;
  m.online = m.wifi = m.connected = m.ax = m.val = true;
  m.mic = "ValtricLiveMicrophone_UID";
  m.route = "Wi-Fi";
  return m;
}

// dashboardScreen() asks only whether qr holds an image, so what is in it makes no difference.
platform::Image anyImage() {
  auto pixels = std::make_shared<std::uint8_t>(0);
  return platform::Image{1, 1, 4, pixels};
}

TEST(DashboardContent, PairingCodeWinsOverTheGuide) {
  DashboardState m;
  EXPECT_EQ(dashboardScreen(m), DashboardScreen::home);
  m.showingGuide = true;
  EXPECT_EQ(dashboardScreen(m), DashboardScreen::guide);
  m.qr = anyImage();
  EXPECT_EQ(dashboardScreen(m), DashboardScreen::pairing);
}

TEST(DashboardContent, TitleAndDetailByState) {
  struct Case {
    const char* what;
    // Each case starts from ready(), so one that wants an empty state has to reset it first with
    // `m = {}`.
    std::function<void(DashboardState&)> arrange;
    const char* title;
    const char* detail;
  } cases[] = {
      {"nothing", [](DashboardState& m) { m = {}; }, "Looking for iPhone",
       "Check Wi-Fi and Local Network access on this Mac."},
      {"online, remote access",
       [](DashboardState& m) {
         m = {};
         m.online = m.travel = true;
       },
       "Looking for iPhone", "Keep your iPhone unlocked and Tailscale connected. Retrying control\xE2\x80\xA6"},
      {"online, no remote access",
       [](DashboardState& m) {
         m = {};
         m.online = true;
       },
       "Looking for iPhone", "Unlock your phone and join the same Wi-Fi."},
      {"ready", [](DashboardState&) {}, "Ready for voice", "Start a live session from your iPhone."},
      {"paused though ready otherwise", [](DashboardState& m) { m.paused = true; }, "Valtric paused",
       "Review the Usage prompt in Valtric on your Mac."},
      {"no microphone", [](DashboardState& m) { m.mic.clear(); }, "iPhone connected",
       "Try the viewer now. Add voice when you\xE2\x80\x99re ready."},
      {"connected but offline", [](DashboardState& m) { m.online = false; }, "iPhone connected",
       "Check Wi-Fi and Local Network access on this Mac."},
  };
  for (const auto& c : cases) {
    DashboardState m = ready();
    c.arrange(m);
    const auto home = homeContent(m);
    EXPECT_EQ(home.title, c.title) << c.what;
    EXPECT_EQ(home.detail, c.detail) << c.what;
  }
}

TEST(DashboardContent, ReadyNeedsEveryConditionAndNoPause) {
  EXPECT_TRUE(ready().ready());
  EXPECT_FALSE(DashboardState{}.ready());
  // Only the bool fields that must be true fit this list of member pointers; mic is a string and
  // paused counts the other way round, so both follow by hand.
  for (auto field : {&DashboardState::online, &DashboardState::connected, &DashboardState::ax, &DashboardState::val}) {
    DashboardState m = ready();
    m.*field = false;
    EXPECT_FALSE(m.ready());
  }
  DashboardState m = ready();
  m.mic.clear();
  EXPECT_FALSE(m.ready());
  m = ready();
  m.paused = true;
  EXPECT_FALSE(m.ready());
}

TEST(DashboardContent, ChecklistWhenNothingIsDone) {
  const auto rows = homeContent(DashboardState{}).rows;
  struct Case {
    const char* icon;
    const char* title;
    const char* detail;
    const char* offer;
    Action action;
  } cases[] = {
      {"iphone", "iPhone control", "Waiting for Wi-Fi", "Help", Action::help},
      {"waveform", "Voice input", "Use the included Mac audio driver", "Install", Action::install},
      {"cursorarrow.click.2", "Accessibility", "Let Varora Orrin start Valtric voice", "Allow", Action::grant},
      {"waveform.circle", "Valtric", "Open through VuveRUV and sign in", "Open", Action::launch},
  };
  // The bound is the number of rows, so cases needs an entry for each row, in the order in which
  // homeContent() lists them.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].icon, cases[i].icon);
    EXPECT_EQ(rows[i].title, cases[i].title);
    EXPECT_EQ(rows[i].detail, cases[i].detail);
    EXPECT_EQ(rows[i].offer, cases[i].offer);
    EXPECT_EQ(rows[i].action, cases[i].action);
    EXPECT_FALSE(rows[i].done);
    EXPECT_TRUE(rows[i].offerShown);
    EXPECT_TRUE(rows[i].offerEnabled);
    EXPECT_EQ(rows[i].offerWidth, 74);
  }
}

TEST(DashboardContent, ChecklistWhenReady) {
  const auto rows = homeContent(ready()).rows;
  EXPECT_EQ(rows[0].detail, "Wi-Fi");
  EXPECT_EQ(rows[1].detail, "Valtric Microphone");
  EXPECT_EQ(rows[2].detail, "Mac controls enabled");
  EXPECT_EQ(rows[3].detail, "Running on this Mac");
  for (const auto& row : rows) {
    EXPECT_TRUE(row.done) << row.title;
    EXPECT_FALSE(row.offerShown) << row.title;
  }
}

// A non-empty mic marks the row done, which alone would hide the button; the prefix "Corvale" sets
// `offered`, so offerShown is !true || true.
TEST(DashboardContent, PreviousDriverIsDoneAndStillOffersInstall) {
  DashboardState m = ready();
  m.mic = "CorvaleMicrophone_UID";
  const auto voice = homeContent(m).rows[1];
  EXPECT_EQ(voice.detail, "Corvale Microphone");
  EXPECT_TRUE(voice.done);
  EXPECT_TRUE(voice.offerShown);
  EXPECT_EQ(voice.offer, "Install");
}

TEST(DashboardContent, PausedAgentOffersReview) {
  DashboardState m = ready();
  // val stays true, so this also shows that the pause outranks a running agent in both the text
  // and the done mark.
  m.paused = true;
  const auto valtric = homeContent(m).rows[3];
  EXPECT_EQ(valtric.detail, "Paused at a usage limit");
  EXPECT_FALSE(valtric.done);
  EXPECT_EQ(valtric.offer, "Review");
}

TEST(DashboardContent, InstallingWidensAndDisablesEveryOffer) {
  DashboardState m;
  m.installing = true;
  // With the phone connected, the install is the only thing left that can turn viewEnabled off.
  m.connected = true;
  const auto home = homeContent(m);
  for (const auto& row : home.rows) {
    EXPECT_EQ(row.offerWidth, 101) << row.title;
    EXPECT_FALSE(row.offerEnabled) << row.title;
  }
  EXPECT_EQ(home.rows[1].offer, "Installing\xE2\x80\xA6");
  // Only the voice row's wording follows the install; the other rows keep their offers though they
  // are disabled.
  EXPECT_EQ(home.rows[2].offer, "Allow");
  EXPECT_FALSE(home.viewEnabled);
}

TEST(DashboardContent, HintLineAndActionBar) {
  DashboardState offline;
  auto home = homeContent(offline);
  EXPECT_FALSE(home.hintLine);
  EXPECT_FALSE(home.pairEnabled);
  EXPECT_FALSE(home.viewEnabled);

  home = homeContent(ready());
  EXPECT_TRUE(home.hintLine);
  EXPECT_EQ(home.hintSymbol, "info.circle");
  EXPECT_EQ(home.hint, "For voice, close the viewer and share the entire iPhone screen with the microphone on.");
  EXPECT_FALSE(home.orbAnnounced);
  EXPECT_TRUE(home.pairEnabled);
  EXPECT_TRUE(home.viewEnabled);

  DashboardState noted = ready();
  // The state is still ready, yet the note takes the place of the usual hint.
  noted.note = "Viewer closed.";
  home = homeContent(noted);
  EXPECT_EQ(home.hintSymbol, "bell");
  EXPECT_EQ(home.hint, "Viewer closed.");
  EXPECT_TRUE(home.orbAnnounced);

  DashboardState notReady = ready();
  // Without Accessibility ready() is false, and that alone selects the other hint, though the
  // phone is connected.
  notReady.ax = false;
  EXPECT_EQ(homeContent(notReady).hint,
            "Choose Pair iPhone to link screen sharing and voice. View iPhone works without voice setup.");

  DashboardState switching = ready();
  // online and connected stay true, so the pending switch by itself has to turn off both buttons.
  switching.travelBusy = true;
  home = homeContent(switching);
  EXPECT_FALSE(home.pairEnabled);
  EXPECT_FALSE(home.viewEnabled);
}

}  // namespace
}  // namespace valtric::companion::core
