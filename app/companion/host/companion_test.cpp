/*
 * Drives a real Companion with real LiveLink objects on a virtual clock, while the desktop, the
 * phone service and the windows are fakes. A test changes the fixture's flags, moves time and
 * calls tick() by hand, then reads the outcome from the dashboard state, the report, the fakes'
 * counters or the service's list of calls. What a link would report is played through the
 * callbacks captured when the companion made that link, so a refresh has to bind a listener before
 * a test can use them. No voice session comes about here, because the fixture's maker throws.
 */
#include "companion/host/companion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/session.hpp"
#include "voice/audio_bridge.hpp"
#include "live/live_pairing.hpp"
#include "base/virtual_run_loop.hpp"
#include "tests/support/companion/companion_fakes.hpp"
#include "tests/support/live/fake_dnssd.hpp"
#include "tests/support/live/manual_link_time.hpp"
#include "tests/support/media/turbo_jpeg.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::companion::host {
namespace {

using live::VoiceReadiness;
using ::testing::ElementsAre;
using testing::FakeService;
using testing::FakeShell;

// An agent app that is running, as the workspace reports it.
struct RunningAgent : platform::RunningApplication {
  int processIdentifier() const override { return 4242; }
  std::string bundleIdentifier() const override { return "vor.avovud.ude.zoze"; }
  bool isActive() override { return true; }
  bool isHidden() override { return false; }
  bool isFinishedLaunching() override { return true; }
  // The companion hears whether the agent runs from the fixture's agentRuns flag, through
  // findAgent and agentAlive, so this fixed answer need not change when a test has no agent.
  bool isTerminated() override { return false; }
  bool activate() override { return true; }
  bool hide() override { return true; }
  bool unhide() override { return true; }
};

// Wires one companion to switchable fakes. The lambdas capture the fixture and read its members
// when called, so a flag changed in mid-test counts from the companion's next question on.
class CompanionTest : public ::testing::Test {
 protected:
  // Installing the virtual loop returns the loop used before, which the destructor puts back. This
  // happens before the companion is made, so the companion finds the virtual loop as the main one.
  CompanionTest() : previous(base::useMainLoop(&loop)) {
    CompanionSystem system;
    system.accessGranted = [this] { return access; };
    system.microphone = [this] { return mic; };
    system.anyInputClient = [this](voice::AudioBridge&) { return micReaders; };
    system.stopBridge = [this](voice::AudioBridge&) { ++bridgeStops; };
    system.findAgent = [this] { return agentRuns ? agent : nullptr; };
    system.agentAlive = [this](cli::Session&) { return agentRuns; };
    system.offers = [this](cli::Session&, std::string_view title) { return offered.count(std::string(title)) > 0; };
    system.pausedForUsage = [this](cli::Session&) { return usagePaused; };
    system.agentIdle = [this](cli::Session&) { return agentIdle; };
    system.desktopLocked = [this] { return locked; };
    // Counts the links and keeps their callbacks. The link itself is real, but runs on manual time
    // and a fake DNS-SD.
    system.makeLink = [this](live::LiveConfig config, live::LiveLink::Callbacks hooks) {
      ++links;
      linkHooks = hooks;
      return std::make_shared<live::LiveLink>(config, hooks, time, live::LiveListening{0, 0, true}, dnssd);
    };
    // Throwing is the maker's documented way to refuse, so call() stays empty throughout these
    // tests.
    system.makeCall = [](const std::shared_ptr<live::LiveLink>&) -> std::shared_ptr<voice::VoiceCall> {
      throw std::runtime_error("the task lock is held");
    };
    system.deliverPairing = [](const live::LiveConfig&, const std::string& target) {
      if (target != "good") throw std::runtime_error("no device");
    };
    // Runs the task at once on the calling thread, which leaves no real thread for a test to wait
    // for.
    system.background = [](std::function<void()> task) { task(); };
    core::DashboardServices services;
    services.now = [this] { return loop.clock().now(); };
    model = std::make_shared<core::LiveDashboard>(services);
    companion = Companion::make(system, shell, model);
    // The companion holds the service weakly; the fixture's own shared pointer is what keeps it
    // alive.
    companion->attached = service;
    model->owner = companion;
  }
  // The fixture gives up its companion while the virtual loop is still installed, and puts the
  // earlier loop back afterwards.
  ~CompanionTest() override {
    companion.reset();
    base::useMainLoop(previous);
  }
  // One refresh of the dashboard, 0.7 s after the last.
  void refresh() {
    // The extra 0.01 s puts the tick clearly past the refresh period, so rounding in the clock
    // cannot make it fall just short. present() is not called in these tests, hence the tick by
    // hand.
    loop.runFor(Companion::refreshPeriod + 0.01);
    companion->tick();
  }
  // Asks as the link would and turns the loop until an answer comes, for at most 100 steps of 0.05
  // s, that is 5 s of virtual time. That leaves room for a remote probe, which may poll for more
  // than 3.5 s. Without an answer the result is unknown.
  VoiceReadiness probe(std::optional<std::string> peer) {
    std::optional<VoiceReadiness> answer;
    linkHooks.assessProbe(peer, [&](VoiceReadiness r) { answer = r; });
    for (int i = 0; i < 100 && !answer; ++i) loop.runFor(0.05);
    return answer.value_or(VoiceReadiness::unknown);
  }

  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  live::testing::ManualLinkTime time;
  live::testing::FakeDnsSd dnssd;
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  FakeShell shell;
  std::shared_ptr<core::LiveDashboard> model;
  std::shared_ptr<Companion> companion;
  // The callbacks of the latest link. The next makeLink overwrites them, so a test that wants to
  // speak for an older link must copy them first.
  live::LiveLink::Callbacks linkHooks;
  int links = 0;
  bool access = true, micReaders = false, agentRuns = false, usagePaused = false, agentIdle = true, locked = false;
  std::optional<std::string> mic = "ValtricLiveMicrophone_UID";
  std::set<std::string> offered;
  int bridgeStops = 0;
  std::shared_ptr<cli::Session> agent = std::make_shared<cli::Session>(std::make_shared<RunningAgent>());
};

TEST_F(CompanionTest, ReportWithoutACallHasItsFourteenKeys) {
  // The missing identifier is what turns live_driver into "missing"; live_access stays true
  // because access is a separate flag.
  mic.reset();
  const auto report = companion->report();
  EXPECT_EQ(report, nlohmann::json::parse(R"({
    "wifi_listening": false, "remote_listening": false, "usage_paused": false, "live_listening": false,
    "answer_received": false, "voice": "idle", "live_audio": 0, "jpeg_frames": 0, "live_signal": 0,
    "live_rtt_ms": 0, "live_driver": "missing", "live_access": true, "live_restoring": false, "last_live": ""})"));
  EXPECT_EQ(report.size(), 14u);
}

TEST_F(CompanionTest, RefreshCopiesTheStateAtMostEverySevenTenths) {
  service->tailscale = service->isReady = service->travelOk = true;
  service->route = "Tailscale";
  agentRuns = true;
  refresh();
  const auto& m = model->state();
  EXPECT_TRUE(m.travel && m.connected && m.travelReady && m.ax && m.val);
  EXPECT_EQ(m.route, "Tailscale");
  EXPECT_EQ(m.mic, "ValtricLiveMicrophone_UID");
  EXPECT_EQ(links, 1) << "the refresh binds a listener";
  // The service changes right after a refresh. At 0.5 s the 0.7 s period is not over and the model
  // keeps the old value; 0.25 s later, at 0.75 s, the tick copies the new one.
  service->isReady = false;
  loop.runFor(0.5);
  companion->tick();
  EXPECT_TRUE(model->state().connected) << "0.5 s after the last refresh";
  loop.runFor(0.25);
  companion->tick();
  EXPECT_FALSE(model->state().connected);
}

// The code goes away when a refresh finds its time over, not at the exact second, so the test
// steps by whole refreshes of 0.71 s to either side of 60 s.
TEST_F(CompanionTest, PairingCodeHidesAtTheFirstRefreshAfterItsMinute) {
  model->pair();
  ASSERT_TRUE(model->state().qr);
  for (int i = 0; i < 84; ++i) refresh();  // 59.64 s
  EXPECT_TRUE(model->state().qr);
  refresh();  // 60.35 s
  EXPECT_FALSE(model->state().qr);
}

TEST_F(CompanionTest, UsageIsReadOnlyWhileThePanelShowsAndAccessIsGranted) {
  agentRuns = true;
  usagePaused = true;
  shell.visible = false;
  refresh();
  EXPECT_FALSE(model->state().paused) << "the panel is hidden: the flag keeps its value";
  shell.visible = true;
  refresh();
  EXPECT_TRUE(model->state().paused);
  // The next refresh comes 0.71 s after the reading that found the pause, inside the 3 s usage
  // period, so the old flag stays. After 3 s more and another refresh, 4.42 s have passed and the
  // agent is asked again.
  usagePaused = false;
  refresh();
  EXPECT_TRUE(model->state().paused) << "at most every 3 s";
  loop.runFor(3);
  refresh();
  EXPECT_FALSE(model->state().paused);
  EXPECT_FALSE(companion->report()["usage_paused"]);
}

TEST_F(CompanionTest, PendingRestoreWaitsForTheMicrophoneAndOverridesTheNote) {
  companion->setLastReason("earlier message");
  companion->deferRestore(std::make_shared<voice::AudioBridge>(), agent);
  micReaders = true;
  refresh();
  EXPECT_EQ(model->state().note, "Stop Voice in Valtric to restore the microphone.");
  EXPECT_TRUE(companion->report()["live_restoring"]);
  // With no reader left, the agent's menu item alone has to hold the restore back.
  micReaders = false;
  offered = {"Cancel voice connection"};
  companion->tick();
  EXPECT_EQ(bridgeStops, 0) << "the agent still offers to cancel voice";
  // With both obstacles gone the next refresh stops the bridge once and drops the pending restore.
  // The earlier message then returns, which shows that the waiting note covers the last reason
  // without replacing it.
  offered.clear();
  refresh();
  EXPECT_EQ(bridgeStops, 1);
  EXPECT_FALSE(companion->restorePending());
  EXPECT_EQ(model->state().note, "earlier message");
}

TEST_F(CompanionTest, ViewerHooks) {
  model->pair();
  model->set(&core::DashboardState::showingGuide, true);
  companion->setLastReason("old");
  companion->willOpenViewer();
  EXPECT_FALSE(model->state().qr);
  EXPECT_FALSE(model->state().showingGuide);
  EXPECT_EQ(companion->lastReason(), "");
  EXPECT_EQ(shell.hidden, 1);

  struct Case {
    const char* reason;
    const char* text;
  } cases[] = {
      {"cancelled", "Viewer closed. Allow a few seconds before starting a voice session."},
      {"turn phone upright", "Turn your iPhone upright and reopen the viewer."},
      {"no picture", "Viewer disconnected. Unlock your iPhone and check the connection."},
  };
  for (const auto& c : cases) {
    companion->viewerClosed(c.reason, true);
    EXPECT_EQ(companion->lastReason(), c.text);
    EXPECT_EQ(model->state().note, c.text);
  }
  // Compared as a difference, so it does not matter how often the closes above brought the app
  // forward.
  const int shown = shell.shown;
  companion->viewerClosed("cancelled", false);
  EXPECT_EQ(companion->lastReason(), cases[2].text) << "a task viewer leaves the message";
  EXPECT_EQ(shell.shown, shown + 1) << "but brings the app forward";
}

TEST_F(CompanionTest, ViewPhoneRefusals) {
  struct Case {
    std::optional<std::string> refusal;
    const char* text;
  } cases[] = {
      {"busy", "Finishing the previous session. Try again in a moment."},
      {"unlock_mac", "Unlock your Mac to view the phone."},
      {"phone_unavailable", "Unlock your iPhone, rejoin the same Wi-Fi and allow Local Network access."},
  };
  for (const auto& c : cases) {
    service->refusal = c.refusal;
    companion->viewPhone();
    EXPECT_EQ(model->state().note, c.text);
  }
  service->refusal.reset();
  companion->viewPhone();
  // One entry after four requests: the three refused ones set a note and did not reach the
  // service's start.
  EXPECT_THAT(service->calls, ElementsAre("start viewer"));
  model->set(&core::DashboardState::travelBusy, true);
  companion->viewPhone();
  EXPECT_EQ(service->calls.size(), 1u) << "ignored while remote access is switched";
}

TEST_F(CompanionTest, RemoteAccessSwitch) {
  // Binds a listener first, so that the switch has a link to drop.
  refresh();
  ASSERT_TRUE(companion->listener());
  companion->setTravel(true);
  EXPECT_TRUE(model->state().travelBusy);
  companion->setTravel(false);
  EXPECT_THAT(service->calls, ElementsAre("travel on")) << "one switch at a time";
  // The service must report the new setting before the completion runs, because the dashboard's
  // travel flag is expected to be right straight after it, without another refresh.
  service->tailscale = true;
  service->travelDone(std::nullopt);
  EXPECT_FALSE(model->state().travelBusy);
  EXPECT_TRUE(model->state().travel);
  EXPECT_EQ(model->state().travelNote, "Remote access enabled. Scan the updated code on your iPhone.");
  EXPECT_FALSE(companion->listener()) << "the link is rebuilt for the new route";
  // The clock has not moved since the completion, so the retry time is exactly 0.6 s ahead apart
  // from floating-point rounding.
  EXPECT_NEAR(companion->retry(), loop.clock().now() + 0.6, 1e-9);

  // The first switch is complete, so this one is let through and becomes the service's second
  // call. Its failure text goes to the dashboard as it is.
  companion->setTravel(false);
  service->travelDone(std::string("End the current session before changing Travel."));
  EXPECT_EQ(model->state().travelNote, "End the current session before changing Travel.");
  model->set(&core::DashboardState::installing, true);
  companion->setTravel(true);
  EXPECT_EQ(service->calls.size(), 2u) << "not during a driver install";
}

TEST_F(CompanionTest, RetryNearbyDropsTheLinkAndWaits) {
  refresh();
  companion->setLastReason("Start sharing again when both devices are connected.");
  companion->retryNearby();
  EXPECT_FALSE(companion->listener());
  EXPECT_EQ(companion->lastReason(), "");
  EXPECT_THAT(service->calls, ElementsAre("retry nearby"));
  // Still inside the 0.7 s refresh period, so this tick must leave the companion without a
  // listener. The refresh after it, 1.11 s after the retry, binds a new one.
  loop.runFor(0.4);
  companion->tick();
  EXPECT_FALSE(companion->listener()) << "binds wait for the next refresh";
  refresh();
  EXPECT_TRUE(companion->listener());
}

TEST_F(CompanionTest, MetricsCountOnlyFromTheCurrentListener) {
  refresh();
  // A copy, because binding the second link replaces linkHooks.
  auto first = linkHooks;
  live::LiveMetrics metrics;
  metrics.rttMs = 7;
  first.onMetrics(metrics);
  // Link callbacks hop to the main queue, so the metrics arrive once the loop has turned, even
  // with no time passing.
  loop.runFor(0);
  EXPECT_EQ(companion->stats().rttMs, 7u);
  companion->retryNearby();
  loop.runFor(0.5);
  refresh();
  ASSERT_EQ(links, 2);
  // A value unlike the first, so a late report that got through would show. The 7 is still there
  // with the second link bound, so changing links does not clear the metrics.
  metrics.rttMs = 900;
  first.onMetrics(metrics);  // late, from the link that was let go
  loop.runFor(0);
  EXPECT_EQ(companion->stats().rttMs, 7u);
}

// The first conditions are piled up to show their order: an open viewer wins over the locked
// screen, and a running child wins over both. The later ones are set one at a time, each after the
// previous one is cleared.
TEST_F(CompanionTest, ProbesAreAnsweredByTheFirstRuleThatApplies) {
  refresh();
  ASSERT_TRUE(linkHooks.assessProbe);
  service->isReady = true;
  // No agent app runs at this point, so its absence alone does not stop a probe from being ready.
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::ready);
  locked = true;
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::unlockMac);
  phone::testing::ScriptedLibrary library;
  auto session = phone::testing::scriptedSession(library);
  service->viewer = phone::viewer::PhoneCanvas::make(session, std::nullopt, false,
                                                     std::make_unique<phone::testing::FakeCanvasWindow>(1000.0));
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::closeViewer);
  service->child = true;
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::busy);
  service->child = false;
  service->viewer.reset();
  locked = false;
  mic.reset();
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::microphone);
  mic = "ValtricLiveMicrophone_UID";
  access = false;
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::accessibility);
  access = true;
  // The usage and idle rules need an agent to ask, so findAgent has to return one from here on.
  agentRuns = true;
  usagePaused = true;
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::usagePaused);
  // The probe passes the pause on to the dashboard itself, without waiting for a refresh.
  EXPECT_TRUE(model->state().paused);
  usagePaused = false;
  agentIdle = false;
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::valtricBusy);
  agentIdle = true;
  // The agent calls itself idle here, yet a stop item in its menu is enough to count as busy.
  offered = {"Stop Valtric and Hide Composer"};
  EXPECT_EQ(probe("192.168.1.20"), VoiceReadiness::valtricBusy);
}

// A probe without a peer address is a remote one. It trusts the service's last check for 3 s: one
// second old is enough, four seconds old makes it force a new check and wait for the outcome.
TEST_F(CompanionTest, RemoteProbeCountsARecentCheckOrWaitsForAForcedOne) {
  refresh();
  service->isReady = true;
  service->probe = loop.clock().now() - 1;
  EXPECT_EQ(probe(std::nullopt), VoiceReadiness::ready) << "a check less than 3 s ago counts";
  service->probe = loop.clock().now() - 4;
  service->isMonitoring = true;
  service->isReady = false;
  // A refused pairing has an answer of its own, while a service still searching leads to reconnect
  // once the wait runs out.
  service->state = "pairing_refused";
  EXPECT_EQ(probe(std::nullopt), VoiceReadiness::pairing);
  service->state = "searching";
  const double asked = loop.clock().now();
  EXPECT_EQ(probe(std::nullopt), VoiceReadiness::reconnect);
  // A lower bound, since the helper moves time in steps of 0.05 s and may pass the deadline a
  // little.
  EXPECT_GE(loop.clock().now() - asked, 3.5) << "polled until the deadline";
  EXPECT_THAT(service->calls, ::testing::Contains("forced tick"));
  EXPECT_THAT(service->calls, ::testing::Contains("peer none"));
}

TEST_F(CompanionTest, ShutdownLeavesAPendingRestoreWhileVoiceIsStillOn) {
  companion->deferRestore(std::make_shared<voice::AudioBridge>(), agent);
  offered = {"Stop Voice"};
  const int shown = shell.shown;
  EXPECT_TRUE(companion->shutdown());
  EXPECT_EQ(model->state().note, "Finish voice in Valtric before quitting.");
  EXPECT_TRUE(companion->shutdown()) << "asked again while voice is still on";
  EXPECT_EQ(shell.shown, shown + 1) << "the panel comes forward once, not on every ask";
  refresh();
  EXPECT_EQ(links, 0) << "nothing binds once shut-down began";
  // No refresh follows, so it is shutdown() itself that tries the restore again, stops the bridge
  // and then reports that nothing remains.
  offered.clear();
  EXPECT_FALSE(companion->shutdown());
  EXPECT_EQ(bridgeStops, 1);
}

TEST_F(CompanionTest, DeliveryOfThePairing) {
  companion->deliver("good");
  // Turns the loop so that a result queued for the main thread is handled before the next
  // delivery.
  loop.runFor(0.01);
  companion->deliver("missing");
  loop.runFor(0.01);
  EXPECT_THAT(service->calls, ElementsAre("log iPhone pairing delivered", "log iPhone pairing unavailable"));
  EXPECT_EQ(companion->lastReason(), "Use Pair iPhone to scan a code.");
}

using valtric::testing::jpegOf;

// Raises one obstacle at a time and checks that the answer returns to yes once it is gone, so no
// state may linger after a viewer, a preparation or a restore.
TEST_F(CompanionTest, MayRelaunchOnlyWhileNoViewerPreparationOrRestoreIsLeft) {
  EXPECT_TRUE(companion->mayRelaunch());

  phone::testing::ScriptedLibrary library;
  service->viewer = phone::viewer::PhoneCanvas::make(phone::testing::scriptedSession(library), std::nullopt, false,
                                                     std::make_unique<phone::testing::FakeCanvasWindow>(1000.0));
  EXPECT_FALSE(companion->mayRelaunch()) << "a viewer is shown";
  service->viewer.reset();
  EXPECT_TRUE(companion->mayRelaunch());

  refresh();
  ASSERT_TRUE(linkHooks.onConnected);
  // The fake service keeps the completion in held instead of answering, which freezes the
  // companion in the middle of its preparation.
  service->holdPreparation = true;
  linkHooks.onConnected();
  loop.runFor(0);
  ASSERT_TRUE(service->held);
  EXPECT_FALSE(companion->mayRelaunch()) << "control of the phone is being secured";
  // Answering no ends the preparation without going on to a voice session, so the relaunch is
  // allowed again.
  service->held(false);
  EXPECT_TRUE(companion->mayRelaunch());

  companion->deferRestore(std::make_shared<voice::AudioBridge>(), agent);
  EXPECT_FALSE(companion->mayRelaunch()) << "the microphone is not restored yet";
  refresh();
  EXPECT_FALSE(companion->restorePending());
  EXPECT_TRUE(companion->mayRelaunch());

  // Clears the companion's weak pointer while the fixture's service lives on; mayRelaunch() has to
  // cope with finding no service.
  companion->attached.reset();
  EXPECT_TRUE(companion->mayRelaunch()) << "also when the service is gone";
}

// The cases sit on both sides of the limits: 806 wide passes and 807 does not, 2400 high passes
// and 2401 does not. A square picture is not portrait, so 400 by 400 is turned down although both
// sides are within range.
TEST(CompanionJpeg, OnlyPortraitPicturesWithinTheLimits) {
  struct Case {
    int width, height;
    bool shown;
  } cases[] = {
      {806, 1748, true}, {807, 1748, false}, {400, 400, false},  {900, 600, false},
      {1, 2, true},      {600, 2400, true},  {600, 2401, false},
  };
  for (const auto& c : cases) {
    const auto picture = Companion::jpeg(jpegOf(c.width, c.height));
    EXPECT_EQ(picture.has_value(), c.shown) << c.width << "x" << c.height;
    if (picture) {
      EXPECT_EQ(picture->width, c.width);
    }
  }
  // Data that cannot be decoded has to give an empty result, not an exception.
  const std::vector<std::uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0, 1, 2};
  EXPECT_FALSE(Companion::jpeg(broken));
}

}  // namespace
}  // namespace valtric::companion::host
