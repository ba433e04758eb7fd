/*
 * Drives Setup on the model desktop, from the permission checks through signatures to launching
 * the agent by way of the host app. The fixture's layout and signature fields describe the host
 * and are changed before it starts; afterwards the model's counters show what was asked for,
 * opened, pressed or clicked. The first tests go through resolve or permissions, and the
 * LaunchButton and PressLaunchButton groups call the search and the press directly. Many checks
 * concern what must not happen, such as opening an app that failed its check.
 */
#include "cli/setup.hpp"

#include <gtest/gtest.h>

#include "cli/ax.hpp"
#include "cli/options.hpp"
#include "tests/support/cli/expect_failure.hpp"
#include "tests/support/desktop/desktop_fixture.hpp"

namespace valtric::cli {
namespace {

using platform::ConsoleSession;
using testing::expectFailure;
using testing::failureOf;

// The sources are left empty, so the options come from the arguments alone.
Options options(std::vector<std::string> args) { return Options(args, OptionSources{}); }

const std::string desktopMessage = "Use a local, unlocked macOS desktop session.";
const std::string accessibilityMessage =
    "Run --setup in the same host. In System Settings → Privacy & Security → Accessibility, allow the calling app "
    "or terminal, reopen it if needed, then run --check.";
const std::string closedMessage = "Valtric is closed. Run valtric-mac-cli --setup to open it through VuveRUV.";
const std::string noButtonMessage =
    "Show the VuveRUV sidebar, select Valtric, and finish setup. Check sign-in and availability if the button is "
    "missing.";
const std::string runningIdentityMessage =
    "Could not verify the running RidaVI app. Open the official Mac app and retry --check.";

using SetupTest = test::DesktopFixture;

// The two values of a session are locked and on the console, in that order. Only a known bad
// answer refuses: with both keys absent the check passes, without a session it fails.
TEST_F(SetupTest, PermissionsNeedALocalUnlockedSession) {
  struct Case {
    const char* name;
    std::optional<ConsoleSession> session;
    bool passes;
  };
  for (const auto& c :
       {Case{"no session", std::nullopt, false}, Case{"locked", ConsoleSession{true, true}, false},
        Case{"not on the console", ConsoleSession{false, false}, false}, Case{"keys absent", ConsoleSession{}, true},
        Case{"local and unlocked", ConsoleSession{false, true}, true}}) {
    SCOPED_TRACE(c.name);
    model.console = c.session;
    if (c.passes) {
      EXPECT_NO_THROW(cli::Setup().permissions(false));
    } else {
      expectFailure(failureOf([] { cli::Setup().permissions(false); }), desktopMessage, 69, "desktop");
    }
  }
}

TEST_F(SetupTest, PermissionsNeedAccessibilityAndEventPosting) {
  struct Case {
    const char* name;
    bool trusted, post, prompt, grants, passes;
    int trustPrompts, postRequests;
  };
  // The last two numbers are the expected trust prompts and event posting requests. In "prompt
  // refused" they are 1 and 0, because posting is asked for only after trust is given; in "prompt
  // granted" the grant lets both follow, 1 and 1. Without prompt both stay 0.
  for (const auto& c : {
           Case{"untrusted", false, true, false, false, false, 0, 0},
           Case{"no event posting", true, false, false, false, false, 0, 0},
           Case{"prompt refused", false, false, true, false, false, 1, 0},
           Case{"prompt granted", false, false, true, true, true, 1, 1},
           Case{"trusted, posting asked for", true, false, true, true, true, 0, 1},
           Case{"all granted, no prompt", true, true, true, false, true, 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    model.trusted = c.trusted;
    model.postAllowed = c.post;
    model.promptGrants = c.grants;
    // The model lives through all rounds, so its counters start again for each row.
    model.trustPrompts = model.postRequests = 0;
    if (c.passes) {
      EXPECT_NO_THROW(cli::Setup().permissions(c.prompt));
    } else {
      expectFailure(failureOf([&] { cli::Setup().permissions(c.prompt); }), accessibilityMessage, 77, "accessibility");
    }
    EXPECT_EQ(model.trustPrompts, c.trustPrompts);
    EXPECT_EQ(model.postRequests, c.postRequests);
  }
}

// Setup takes the current desktop as its default argument at the time of the call, so the ones
// built after this switch see no desktop. The missing session is reported before Accessibility is
// considered.
TEST_F(SetupTest, WithoutADesktopEveryAnswerIsNo) {
  platform::useDesktop(nullptr);
  expectFailure(failureOf([] { cli::Setup().permissions(true); }), desktopMessage, 69, "desktop");
  auto& absent = platform::absentDesktop();
  EXPECT_FALSE(absent.codeSigning().compile(platform::requirementText("a.b", "2DE432RUZ2")));
  EXPECT_FALSE(absent.session().accessibilityTrusted(true));
  EXPECT_TRUE(absent.workspace().runningApplications("vor.uzezid.urivo").empty());
  EXPECT_FALSE(absent.events().keyboardEvent(0, true));
}

TEST_F(SetupTest, ResolveReturnsTheOneRunningGenuineAgent) {
  auto running = agent();
  const auto resolved = cli::Setup().resolve(options({"--check"}));
  ASSERT_TRUE(resolved.app);
  EXPECT_EQ(resolved.app->processIdentifier(), running->pid());
  EXPECT_FALSE(resolved.launched);
}

TEST_F(SetupTest, AClosedAgentIsNotLaunchedWithCheckOrNoLaunch) {
  for (const auto& args : {std::vector<std::string>{"--check"}, std::vector<std::string>{"--no-launch", "x"}}) {
    SCOPED_TRACE(args.front());
    expectFailure(failureOf([&] { cli::Setup().resolve(options(args)); }), closedMessage, 69, "valtric_closed");
  }
  EXPECT_EQ(model.openRequests, 0);
  // No host object exists, so the refusal came before any attempt to reach the host app.
  EXPECT_FALSE(host);
}

// The number of copies is tested before any signature, so the failure is "multiple_instances" and
// not "identity".
TEST_F(SetupTest, TwoCopiesAreRefusedEvenWhenBothAreGenuine) {
  agent();
  agent();
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--check"})); }),
                "Close extra copies of Valtric, then retry --check.", 75, "multiple_instances");
}

// The signature is made genuine again before each next step, so one thing is wrong at a time. In
// the last step the requirement does not compile, which gives a different message than a process
// that fails it.
TEST_F(SetupTest, SignaturesFailClosed) {
  auto running = agent();
  running->signature.team = "ABCDE12345";
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--check"})); }), runningIdentityMessage, 69, "identity");

  running->signature = genuine(valID);
  running->signature.valid = false;
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--check"})); }), runningIdentityMessage, 69, "identity");

  running->signature = genuine(valID);
  model.signingWorks = false;
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--check"})); }),
                "Cannot validate the RidaVI app signature.", 69, "identity");
}

TEST_F(SetupTest, RequirementNamesTheIdentifierAndTheTeam) {
  EXPECT_EQ(platform::requirementText("vor.avovud.ude.zoze", "2DE432RUZ2"),
            "identifier \"vor.avovud.ude.zoze\" and anchor apple generic and certificate leaf[subject.OU] = "
            "\"2DE432RUZ2\"");
  const auto compiled = cli::Setup().requirement("vor.avovud.ude.zoze");
  EXPECT_EQ(compiled.identifier, "vor.avovud.ude.zoze");
  EXPECT_EQ(compiled.team, "2DE432RUZ2");
  // An identifier that would change the requirement's meaning does not compile.
  expectFailure(failureOf([] { cli::Setup().requirement("a\" or anchor apple or identifier \"b"); }),
                "Cannot validate the RidaVI app signature.", 69, "identity");
}

// The button offers a press action here, so no mouse event may be posted. The time limit of 5 s
// shows that the waits end as soon as their condition holds.
TEST_F(SetupTest, LaunchesTheAgentThroughTheHostButton) {
  const double start = base::now();
  const auto resolved = cli::Setup().resolve(options({"--setup"}));
  ASSERT_TRUE(host);
  ASSERT_TRUE(launchedAgent);
  EXPECT_TRUE(resolved.launched);
  EXPECT_EQ(resolved.app->processIdentifier(), launchedAgent->pid());
  EXPECT_TRUE(resolved.app->isFinishedLaunching());
  EXPECT_EQ(host->presses, 1);
  EXPECT_EQ(model.openRequests, 1);
  EXPECT_TRUE(model.postedMouse.empty());
  EXPECT_LT(base::now() - start, 5.0);
}

TEST_F(SetupTest, ARunningHostIsUsedAsItIs) {
  startHost();
  cli::Setup().resolve(options({"--setup"}));
  EXPECT_EQ(model.openRequests, 0);
  EXPECT_EQ(host->presses, 1);
}

// The last column separates the cases: the first three are refused before the host is opened, and
// only the bundle that never starts gets an open request.
TEST_F(SetupTest, HostBundleFailures) {
  const std::string missing = "Install the current VuveRUV Mac app, sign in, then select Valtric in its sidebar.";
  const std::string unsigned_ = "Open the official VuveRUV Mac app manually. Unable to verify its signature.";
  const std::string notStarted = "Open VuveRUV on this Mac and sign in before running --setup.";
  struct Case {
    const char* name;
    std::function<void(tools::desktop::Bundle&)> change;
    std::string message;
    std::string kind;
    int openRequests;
  };
  for (const auto& c : std::vector<Case>{
           {"not installed", [](auto& b) { b.bundleID = "org.example.other"; }, missing, "vuveruv_missing", 0},
           {"another team", [](auto& b) { b.signature.team = "ABCDE12345"; }, unsigned_, "identity", 0},
           {"broken seal", [](auto& b) { b.signature.valid = false; }, unsigned_, "identity", 0},
           {"never starts", [](auto& b) { b.start = nullptr; }, notStarted, "vuveruv_launch", 1},
       }) {
    SCOPED_TRACE(c.name);
    // Without clearing, front below could return the bundle changed in an earlier round.
    model.bundles().clear();
    model.openRequests = 0;
    installHost();
    c.change(model.bundles().front());
    expectFailure(failureOf([&] { cli::Setup().resolve(options({"--setup"})); }), c.message, 69, c.kind);
    EXPECT_EQ(model.openRequests, c.openRequests);
  }
}

// A running host skips the bundle check, so the check of its process has to refuse it before the
// button is pressed.
TEST_F(SetupTest, ARunningHostWithABadSignatureIsRefused) {
  hostSignature.team = "ABCDE12345";
  startHost();
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--setup"})); }), runningIdentityMessage, 69, "identity");
  EXPECT_EQ(host->presses, 0);
}

// The search for the button lasts 9 s. The upper limit of 20 s shows that the run stops there:
// going on to the 15 s wait for the agent would take 24 s.
TEST_F(SetupTest, AHostWhoseButtonNeverAppearsFails) {
  hostLayout.buttonAfter = std::nullopt;
  const double start = base::now();
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--setup"})); }), noButtonMessage, 69, "open_valtric");
  EXPECT_GE(base::now() - start, 9.0);
  EXPECT_LT(base::now() - start, 20.0);
}

// The agent starts at 1.5 s, before the button is due at 3 s, so the wait ends without a button.
// launched is still true, because no agent was running when resolve began.
TEST_F(SetupTest, NoButtonIsPressedWhenTheAgentStartsMeanwhile) {
  hostLayout.buttonAfter = 3.0;
  model.schedule(1.5, [this] { agent(0.5); });
  const auto resolved = cli::Setup().resolve(options({"--setup"}));
  EXPECT_TRUE(resolved.launched);
  EXPECT_EQ(host->presses, 0);
}

// The agent quits half a second after it is scripted. Terminated apps are not listed, so the final
// count finds none, although the button was pressed successfully.
TEST_F(SetupTest, AnAgentThatQuitsBeforeItIsCountedDidNotStart) {
  scriptAgent = [this](test::AgentApp& a) { model.schedule(0.5, [&a] { a.quit(); }); };
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--setup"})); }),
                "Valtric did not start. Open it from VuveRUV and complete setup.", 69, "open_valtric");
}

// The button never appears, so resolve is still waiting when the interrupt comes at 2 s. It has to
// be reported as cancelled and not as a missing button.
TEST_F(SetupTest, AnInterruptDuringTheLaunchCancels) {
  hostLayout.buttonAfter = std::nullopt;
  model.schedule(2.0, [] { base::setInterrupted(); });
  expectFailure(failureOf([&] { cli::Setup().resolve(options({"--setup"})); }), "Cancelled.", 130, "cancelled");
}

class LaunchButton : public test::DesktopFixture {
 protected:
  // Starts the host with the layout and searches its windows once, after
  // the button had time to appear.
  platform::Element search() {
    startHost();
    runFor(1.0);
    auto element = model.application(host->pid());
    element->setMessagingTimeout(0.5);
    return cli::Setup().launchButton(element);
  }
};

TEST_F(LaunchButton, IsFoundByTitleOrDescription) { EXPECT_EQ(str(search(), "Title"), "Open Valtric"); }

TEST_F(LaunchButton, AnEmptyTitleFallsBackToTheDescription) {
  // An empty title counts like an absent one, so the name is taken from the description.
  hostLayout.titled = false;
  const auto button = search();
  ASSERT_TRUE(button);
  EXPECT_EQ(str(button, "Description"), "Open Valtric");
}

TEST_F(LaunchButton, ADisabledButtonIsNotFound) {
  hostLayout.enabled = false;
  EXPECT_EQ(search(), nullptr);
}

// The visit limit is 1600 elements, null ones included. With 1500 filler elements the button is
// still reached; with 1700 the visits run out first. search starts the host anew, so the second
// layout takes effect.
TEST_F(LaunchButton, TheSearchStaysWithinItsBudget) {
  hostLayout.filler = 1500;  // still found: fewer than 1600 visits
  EXPECT_TRUE(search());
  hostLayout.filler = 1700;
  EXPECT_EQ(search(), nullptr);
}

// The first search shows that the layout fits the visit limit, so the second can fail only on
// time. At 0.005 s a read, 300 reads use up 1.5 s, while 600 filler elements need at least 600.
// The clock is tested before each element, so the overrun is at most one element's reads, which
// the limit of 1.6 s allows for.
TEST_F(LaunchButton, ASlowSearchGivesUpAfterItsTime) {
  hostLayout.filler = 600;
  startHost();
  runFor(1.0);
  auto element = model.application(host->pid());
  ASSERT_TRUE(cli::Setup().launchButton(element));
  host->readCost = 0.005;  // some 700 reads: well over 1.5 s in all
  const double start = base::now();
  EXPECT_EQ(cli::Setup().launchButton(element), nullptr);
  EXPECT_GE(base::now() - start, 1.5);
  EXPECT_LT(base::now() - start, 1.6);
}

class PressLaunchButton : public test::DesktopFixture {
 protected:
  // Takes the press action away before the host starts, which leaves the mouse click as the only
  // way to press.
  PressLaunchButton() { hostLayout.pressable = false; }

  // Calls the steps directly, without resolve, so nothing here brings the host to the front; tests
  // that need that schedule it themselves.
  bool press() {
    startHost();
    runFor(1.0);
    auto running = cli::Setup().apps(cli::Setup::chatID);
    auto button = cli::Setup().launchButton(model.application(host->pid()));
    EXPECT_TRUE(button);
    return cli::Setup().pressLaunchButton(button, running.front());
  }
};

TEST_F(PressLaunchButton, ClicksTheCentreOfAFrontmostButton) {
  // Scheduled, not called, because the host does not exist until press starts it; the task runs
  // when the clock next moves.
  model.schedule(0, [this] { host->activate(); });
  ASSERT_TRUE(press());
  ASSERT_EQ(model.postedMouse.size(), 2u);
  for (const auto& e : model.postedMouse) {
    EXPECT_DOUBLE_EQ(e.location.x, hostLayout.buttonAt.x + hostLayout.buttonSize.width / 2);
    EXPECT_DOUBLE_EQ(e.location.y, hostLayout.buttonAt.y + hostLayout.buttonSize.height / 2);
    EXPECT_EQ(e.flags, 0u);
    EXPECT_EQ(e.clickCount, 1);
  }
  EXPECT_EQ(model.postedMouse[0].type, platform::MouseEventType::leftDown);
  EXPECT_EQ(model.postedMouse[1].type, platform::MouseEventType::leftUp);
  EXPECT_EQ(host->presses, 1);
}

// The host is not activated and the button has no press action, so pressLaunchButton gives up
// before it reads the position.
TEST_F(PressLaunchButton, NoClickWhenTheHostIsNotFrontmost) {
  EXPECT_FALSE(press());
  EXPECT_TRUE(model.postedMouse.empty());
}

// The host is in front, so only the test of what lies at the centre point can refuse. It finds the
// covering element until its 0.6 s are over.
TEST_F(PressLaunchButton, NoClickWhenAnotherElementLiesOverTheButton) {
  hostLayout.covered = true;
  model.schedule(0, [this] { host->activate(); });
  EXPECT_FALSE(press());
  EXPECT_TRUE(model.postedMouse.empty());
  EXPECT_EQ(host->presses, 0);
}

// Here resolve activates the host itself, which the click requires, and the posted event must have
// its flags cleared.
TEST_F(SetupTest, ResolveLaunchesByClickWhenTheButtonHasNoPressAction) {
  hostLayout.pressable = false;
  model.heldModifiers = 0x100000;  // a held Command key must not reach the click
  const auto resolved = cli::Setup().resolve(options({"--setup"}));
  EXPECT_TRUE(resolved.launched);
  EXPECT_EQ(host->presses, 1);
  ASSERT_EQ(model.postedMouse.size(), 2u);
  EXPECT_EQ(model.postedMouse[0].flags, 0u);
}

}  // namespace
}  // namespace valtric::cli
