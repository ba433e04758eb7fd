/*
 * Exercises the LiveDashboard model on a virtual clock, with a fake owner and service hooks that
 * record their calls and return answers the test chooses. Time moves only when a test runs the
 * loop. Background work waits in a queue until runBackground() drains it, so a test can inspect
 * the model while an install is still under way. Results come back through the loop, as they would
 * on a main thread.
 */
#include "companion/core/live_dashboard.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "base/virtual_run_loop.hpp"

namespace valtric::companion::core {
namespace {

// The companion as the model's actions see it.
struct FakeOwner : DashboardOwner {
  bool call = false;
  double qrUntil = 0;
  // Counts failed renderings too, because it goes up before `codeFails` is looked at.
  int codes = 0;
  bool codeFails = false;
  std::optional<std::string> lastReason;
  bool hasCall() const override { return call; }
  void setQrUntil(double t) override { qrUntil = t; }
  std::optional<platform::Image> pairingCode() override {
    ++codes;
    if (codeFails) return std::nullopt;
    auto pixels = std::make_shared<std::uint8_t>(0);
    return platform::Image{1, 1, 4, pixels};
  }
  void setLastReason(std::string text) override { lastReason = std::move(text); }
  void viewPhone() override {}
  void retryNearby() override {}
  void setTravel(bool) override {}
  void dismissMessage() override {}
};

class LiveDashboardTest : public ::testing::Test {
 protected:
  // The virtual loop becomes the main loop for the length of one test; the destructor puts the
  // previous one back, so tests don't leak their clock into each other.
  LiveDashboardTest() : previous(base::useMainLoop(&loop)) {
    DashboardServices services;
    services.now = [this] { return loop.clock().now(); };
    services.launchAgent = [this](bool paused) {
      launches.push_back(paused);
      return launchWorks;
    };
    // The comma operator counts the question first and then returns the prepared answer, so
    // `confirms` also counts refusals.
    services.confirmInstall = [this] { return ++confirms, confirmAnswer; };
    services.installDriver = [this] { return installResult; };
    services.background = [this](std::function<void()> task) { backgroundTasks.push_back(std::move(task)); };
    services.toMain = [this](std::function<void()> task) { loop.post(std::move(task)); };
    services.requestPermissions = [this] { log.push_back("permissions"); };
    services.openURL = [this](const std::string& url) {
      log.push_back(url);
      // Reports that nothing opened, which is the case the grant test needs.
      return false;
    };
    model = std::make_shared<LiveDashboard>(services);
    // The model holds its owner weakly, so `owner.reset()` in a test really leaves it without one.
    model->owner = owner;
  }
  ~LiveDashboardTest() override { base::useMainLoop(previous); }

  void runBackground() {
    while (!backgroundTasks.empty()) {
      // Taken out of the queue before it runs, so a task may queue another one, which this same
      // loop then runs.
      auto task = std::move(backgroundTasks.front());
      backgroundTasks.pop_front();
      task();
    }
    // Lets the loop deliver what the tasks posted through `toMain`; until then the model doesn't
    // have their results.
    loop.runFor(0.01);
  }

  // Declared before `previous`: members are initialised in declaration order, and the initialiser
  // of `previous` installs this loop.
  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  std::shared_ptr<FakeOwner> owner = std::make_shared<FakeOwner>();
  std::shared_ptr<LiveDashboard> model;
  std::vector<bool> launches;
  bool launchWorks = true;
  int confirms = 0;
  bool confirmAnswer = true;
  std::string installResult;
  std::deque<std::function<void()>> backgroundTasks;
  std::vector<std::string> log;
};

TEST_F(LiveDashboardTest, FreshModel) {
  const auto& m = model->state();
  EXPECT_EQ(m.route, "Waiting for Wi-Fi");
  for (bool flag : {m.travel, m.travelReady, m.travelBusy, m.wifi, m.remote, m.online, m.connected, m.ax, m.val,
                    m.paused, m.showingGuide, m.installing}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_EQ(m.mic, "");
  EXPECT_EQ(m.note, "");
  EXPECT_EQ(m.travelNote, "");
  EXPECT_FALSE(m.qr);
  EXPECT_EQ(m.step, SetupStep::network);
  EXPECT_FALSE(model->ready());
}

TEST_F(LiveDashboardTest, EveryChangeNotifiesOnce) {
  int changes = 0;
  model->observe([&] { ++changes; });
  model->set(&DashboardState::online, true);
  model->set(&DashboardState::online, true);
  model->set(&DashboardState::note, std::string("x"));
  // There is no code yet, so clearing it changes nothing. With the repeated `online`, two of the
  // four calls are silent and the count is 2.
  model->setQr(std::nullopt);
  EXPECT_EQ(changes, 2);
}

TEST_F(LiveDashboardTest, PairShowsAFreshCodeForSixtySeconds) {
  model->set(&DashboardState::showingGuide, true);
  model->pair();
  EXPECT_TRUE(model->state().qr);
  EXPECT_FALSE(model->state().showingGuide);
  // Exact equality holds because the virtual clock stands still between pair() and this line.
  EXPECT_EQ(owner->qrUntil, loop.clock().now() + 60);
  loop.runFor(30);
  model->pair();
  // The first code would have ended 60 s after the start; renewed at 30 s, it now ends at 90 s.
  EXPECT_EQ(owner->qrUntil, loop.clock().now() + 60) << "a second pair renews the 60 s";
  EXPECT_EQ(owner->codes, 2);
  owner->codeFails = true;
  model->pair();
  // The code from the second pair() was still up, so a failed rendering has to remove it and not
  // just skip the update.
  EXPECT_FALSE(model->state().qr) << "no code when rendering fails";
}

TEST_F(LiveDashboardTest, PairDoesNothingDuringACallOrWithoutOwner) {
  owner->call = true;
  model->set(&DashboardState::showingGuide, true);
  model->pair();
  EXPECT_FALSE(model->state().qr);
  // The guide staying open shows that pair() returned before it touched any state.
  EXPECT_TRUE(model->state().showingGuide);
  owner.reset();
  model->pair();
  EXPECT_FALSE(model->state().qr);
}

TEST_F(LiveDashboardTest, LaunchPassesThePauseAndReportsAFailure) {
  model->launch();
  // A launch that works sets no reason at all, so the optional is still empty rather than an empty
  // text.
  EXPECT_FALSE(owner->lastReason);
  model->set(&DashboardState::paused, true);
  launchWorks = false;
  model->launch();
  EXPECT_EQ(launches, (std::vector<bool>{false, true}));
  EXPECT_EQ(owner->lastReason, "Open Valtric from the VuveRUV sidebar.");
}

TEST_F(LiveDashboardTest, InstallRunsInTheBackgroundAndLeavesItsResult) {
  installResult = "The administrator prompt was cancelled.";
  model->install();
  // Set by install() itself, before the queued task has run.
  EXPECT_TRUE(model->state().installing);
  model->install();
  EXPECT_EQ(confirms, 1) << "a second install while one runs does nothing";
  runBackground();
  EXPECT_FALSE(model->state().installing);
  EXPECT_EQ(owner->lastReason, "The administrator prompt was cancelled.");
  // An empty result stands for success and is passed on as the reason, which is how the old
  // message goes away.
  installResult.clear();
  model->install();
  runBackground();
  EXPECT_EQ(owner->lastReason, "") << "a success clears the earlier message";
}

TEST_F(LiveDashboardTest, InstallStopsAtLaterOrDuringACall) {
  confirmAnswer = false;
  model->install();
  EXPECT_FALSE(model->state().installing);
  EXPECT_TRUE(backgroundTasks.empty());
  owner->call = true;
  confirmAnswer = true;
  model->install();
  // Still 1 from the refused install above: the call is noticed before the question is asked.
  EXPECT_EQ(confirms, 1) << "no alert during a call";
  // The fake call goes away with the owner, so this install is confirmed and its task runs.
  owner.reset();
  model->install();
  runBackground();
  EXPECT_FALSE(model->state().installing) << "without an owner it still runs, leaving no message";
}

TEST_F(LiveDashboardTest, GrantAsksAndOpensThePaneEvenWhenNothingOpens) {
  model->grant();
  // The order matters as well: the permission request comes first, then the settings pane.
  EXPECT_EQ(log, (std::vector<std::string>{
                     "permissions", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}));
}

}  // namespace
}  // namespace valtric::companion::core
