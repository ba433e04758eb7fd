/*
 * Runs Session against a simulated agent app on a model desktop, and compares what the session
 * reports with what reached the app: draft, submissions, stops and posted keys. start launches the
 * app, lets a subclass adjust it and builds the session. The usual order is then check, prepare,
 * submit, finish; failure tests break one step and expect Return to be withheld. The Settle tests
 * begin earlier, with an app that is still launching, and the last test adds the launch through
 * Setup::resolve.
 */
#include "cli/session.hpp"

#include <gtest/gtest.h>

#include "cli/ax.hpp"
#include "cli/options.hpp"
#include "tests/support/cli/expect_failure.hpp"
#include "tests/support/desktop/desktop_fixture.hpp"

namespace valtric::cli {
namespace {

using test::AgentApp;
using testing::expectFailure;
using testing::failureOf;

// A running, settled agent app and a session on it. By default the composer
// is closed; `open` starts with the launcher shown.
class SessionTest : public test::DesktopFixture {
 protected:
  // Moves the model's clock once before building the session, which takes the running app that
  // Setup lists. configure runs before that step, so a subclass's settings are already in place
  // when the app starts up.
  std::shared_ptr<AgentApp> start(bool open = false) {
    app = model.launch<AgentApp>(valID, 0.0);
    app->signature = genuine(valID);
    app->opensComposer = open;
    configure(*app);
    model.advance();
    session = std::make_unique<Session>(cli::Setup().apps(valID).front());
    return app;
  }

  virtual void configure(AgentApp&) {}

  // The text of every key press sent to the agent, in order.
  std::vector<std::u16string> typedTexts() const {
    // Only key-down events with text count, so a press is listed once and a key sent without text,
    // as key allows, is left out.
    std::vector<std::u16string> list;
    for (const auto& k : model.postedKeys)
      if (k.event.keyDown && !k.event.text.empty()) list.push_back(k.event.text);
    return list;
  }

  std::shared_ptr<AgentApp> app;
  std::unique_ptr<Session> session;
};

// opened is already true after check, when the composer is still closed. finish(false) then hides
// the composer that prepare brought up, yet leaves the submitted task running.
TEST_F(SessionTest, TypesSubmitsAndHidesTheComposerItOpened) {
  start();
  session->check();
  EXPECT_TRUE(session->opened());
  session->prepare("What is 2+2?");
  EXPECT_EQ(app->draft(), "Task: What is 2+2?");
  EXPECT_EQ(session->prompt(), "Task: What is 2+2?");
  EXPECT_FALSE(base::submitted());
  session->submit();
  EXPECT_TRUE(session->sent());
  EXPECT_TRUE(session->confirmed());
  EXPECT_TRUE(base::submitted());
  EXPECT_EQ(app->submissions, std::vector<std::string>{"Task: What is 2+2?"});
  EXPECT_TRUE(app->taskRunning());
  session->finish(false);
  EXPECT_FALSE(app->launcherShown());
  EXPECT_TRUE(app->taskRunning());  // the submitted task goes on
  EXPECT_EQ(app->stops, 0);
  // Keys must be addressed to the agent's own process, not to whatever app is in front, and carry
  // no modifier flags.
  for (const auto& k : model.postedKeys) {
    EXPECT_EQ(k.pid, app->pid());
    EXPECT_EQ(k.event.flags, 0u);
  }
}

// With the launcher already shown, opened and requested both stay false, and finish keeps the
// composer on screen.
TEST_F(SessionTest, AComposerThatWasOpenStaysOpen) {
  start(true);
  session->check();
  EXPECT_FALSE(session->opened());
  session->prepare("hello");
  session->submit();
  session->finish(false);
  EXPECT_TRUE(app->launcherShown());
  EXPECT_FALSE(session->requested());
}

TEST_F(SessionTest, CheckRefusesABusyAgentOrAForeignDraft) {
  const std::string inUse = "Valtric is already in use. Finish the current session first.";
  struct Case {
    const char* name;
    bool open;
    std::function<void(AgentApp&)> change;
    std::string message;
    int code;
    std::string kind;
  };
  for (const auto& c : std::vector<Case>{
           {"voice", false, [](AgentApp& a) { a.startVoice(); }, inUse, 75, "busy"},
           {"task", true, [](AgentApp& a) { a.startTask(); }, inUse, 75, "busy"},
           {"draft", true, [](AgentApp& a) { a.setDraft("my notes"); },
            "Valtric has a draft or is changing state. Left it untouched.", 75, "draft"},
           {"no menu", false, [](AgentApp& a) { a.hasSessionMenu = false; },
            "Cannot find the Valtric Session menu. Check the app version and language.", 69, "app_unavailable"},
           {"other language", false, [](AgentApp& a) { a.menuTitle = "Sitzung"; },
            "Cannot find the Valtric Session menu. Check the app version and language.", 69, "app_unavailable"},
       }) {
    SCOPED_TRACE(c.name);
    app = model.launch<AgentApp>(valID, 0.0);
    app->opensComposer = c.open;
    c.change(*app);
    model.advance();
    // Applied a second time after the clock step, so that the state under test holds when check
    // reads it.
    c.change(*app);
    Session s(cli::Setup().apps(valID).back());
    expectFailure(failureOf([&] { s.check(); }), c.message, c.code, c.kind);
    if (std::string(c.name) == "draft") {
      EXPECT_EQ(app->draft(), "my notes");
    }
    // The list of posted keys is not cleared between rounds, so an empty list in the last round
    // proves that no round typed anything.
    EXPECT_TRUE(model.postedKeys.empty());
    // A terminated app drops out of Setup's list, so the next round's session finds only its own
    // copy.
    app->quit();
  }
}

TEST_F(SessionTest, ReadersFollowTheAgentsState) {
  start(true);
  EXPECT_TRUE(session->idle());
  EXPECT_TRUE(session->launcher());
  EXPECT_TRUE(session->field());
  EXPECT_TRUE(session->item("Hide Composer"));
  EXPECT_FALSE(session->item("Show Composer"));  // present but disabled
  EXPECT_TRUE(session->warm());
  app->setDraft("x");
  EXPECT_FALSE(session->warm());
  app->setDraft("");
  app->startVoice();
  EXPECT_FALSE(session->idle());
  EXPECT_FALSE(session->pausedForUsage());
  app->usage = "  Paused · resets at 5 pm\n";
  EXPECT_TRUE(session->pausedForUsage());
  // The usage text is still set, but with the launcher hidden there is nothing to read it from, so
  // the answer turns false.
  app->hideLauncher();
  EXPECT_FALSE(session->launcher());
  EXPECT_FALSE(session->pausedForUsage());
}

class ChunkedTyping : public SessionTest {
 protected:
  // Refusing selected text makes the session enter the task by key presses, where typedTexts can
  // see the chunks.
  void configure(AgentApp& a) override { a.takesSelectedText = false; }
};

// The limit counts UTF-16 units, not characters. The text has 24 + 1 + 23 + 2 + 1 = 51 units and
// goes out as 24, 24 and 3; the prefix makes the fourth press.
TEST_F(ChunkedTyping, ChunksHoldAtMost24UnitsAndNeverSplitACharacter) {
  start();
  session->check();
  const std::string bmp24(24, 'a');
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  const std::string text = bmp24 + "b" + std::string(23, 'c') + emoji + "d";
  session->prepare(text);
  EXPECT_EQ(app->draft(), "Task: " + text);
  const auto typed = typedTexts();
  ASSERT_EQ(typed.size(), 4u);
  EXPECT_EQ(typed[0], u"Task: ");
  EXPECT_EQ(typed[1], base::utf16(bmp24));  // 24 make one chunk
  EXPECT_EQ(typed[2], base::utf16("b" + std::string(23, 'c')));
  EXPECT_EQ(typed[3], base::utf16(emoji + "d"));  // the pair would make 25: it starts the next chunk
}

// Of the 60 characters, 24 arrive before the focus goes. The other 36 need two more chunks, so the
// loss is noticed while typing and reported as such.
TEST_F(ChunkedTyping, FocusLostWhileTypingWithholdsReturn) {
  start();
  app->loseFocusAfterKeys = 2;  // "Task: " and one chunk
  session->check();
  expectFailure(failureOf([&] { session->prepare(std::string(60, 'x')); }), "Focus lost. Return withheld.", 1,
                "local_error");
  EXPECT_TRUE(app->submissions.empty());
}

// 30 characters make chunks of 24 and 6. The focus goes after the first, the 6 are not sent, and
// no further chunk follows that could report the loss, so the comparison of the whole draft has to
// catch it.
TEST_F(ChunkedTyping, ALastChunkThatCannotBeSentFailsTheDraftCheck) {
  start();
  app->loseFocusAfterKeys = 2;
  session->check();
  expectFailure(failureOf([&] { session->prepare(std::string(30, 'x')); }),
                "The draft did not match the task. Return withheld.", 1, "local_error");
  EXPECT_EQ(typedTexts().size(), 2u);
}

// The composer clears after 2.5 s, longer than submit waits. sent is true because Return has gone
// out, while confirmed stays false: the task may be running, and a blind retry could submit it
// twice.
TEST_F(SessionTest, ASlowlyClearedComposerIsUnconfirmed) {
  start();
  app->clearDelay = 2.5;
  session->check();
  session->prepare("slow");
  expectFailure(failureOf([&] { session->submit(); }), "Submission unconfirmed. Inspect Valtric before retrying.", 2,
                "unconfirmed");
  EXPECT_TRUE(session->sent());
  EXPECT_FALSE(session->confirmed());
  EXPECT_TRUE(base::submitted());
}

TEST_F(SessionTest, CancelAfterAConfirmedSubmissionStopsTheTask) {
  start();
  session->check();
  session->prepare("long job");
  session->submit();
  ASSERT_TRUE(app->taskRunning());
  session->finish(true);
  EXPECT_EQ(app->stops, 1);
  EXPECT_FALSE(app->taskRunning());
  EXPECT_EQ(app->draft(), "");  // the prompt the stop put back is removed
  EXPECT_FALSE(app->launcherShown());
}

TEST_F(SessionTest, CancelBeforeSubmissionRemovesOnlyTheOwnDraft) {
  start();
  session->check();
  session->prepare("never sent");
  session->finish(true);
  EXPECT_EQ(app->draft(), "");
  EXPECT_FALSE(app->launcherShown());
  EXPECT_TRUE(app->submissions.empty());
}

// The changed draft still begins with the session's own prompt, "Task: mine", so comparing only
// the beginning would accept it. submit has to withhold Return for such a draft, and finish has to
// leave both the text and the launcher as they are.
TEST_F(SessionTest, AForeignDraftIsLeftInPlaceWithANote) {
  start();
  session->check();
  session->prepare("mine");
  app->setDraft("Task: mine and yours");
  expectFailure(failureOf([&] { session->submit(); }), "The draft or focus changed. Return withheld.", 1,
                "local_error");
  ::testing::internal::CaptureStderr();
  session->finish(true);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Valtric has a draft. Left it open for review."), std::string::npos);
  EXPECT_EQ(app->draft(), "Task: mine and yours");
  EXPECT_TRUE(app->launcherShown());
  EXPECT_TRUE(app->submissions.empty());
}

// 40 characters make chunks of 24 and 16, and the app quits after the prefix and the first chunk.
// Which check notices this first is left open, so only the end of the message is compared.
TEST_F(SessionTest, AnAgentThatQuitsHalfWayEndsTheRun) {
  start();
  app->takesSelectedText = false;
  app->quitAfterKeys = 2;
  session->check();
  const auto cut = failureOf([&] { session->prepare(std::string(40, 'q')); });
  EXPECT_EQ(cut.code(), 1);
  EXPECT_TRUE(cut.message().ends_with("Return withheld.")) << cut.message();
  // finish is noexcept and has to cope with a process that is gone: the number of posted keys may
  // not grow.
  const auto keys = model.postedKeys.size();
  session->finish(true);
  EXPECT_EQ(model.postedKeys.size(), keys);
  expectFailure(failureOf([&] { session->submit(); }), "The draft or focus changed. Return withheld.", 1,
                "local_error");
  expectFailure(failureOf([&] { session->key(36); }), "Valtric exited.", 69, "app_unavailable");
}

// requested is set although nothing appears, because it records the request and not its success.
// The wait for the composer lasts at least 6 s.
TEST_F(SessionTest, AComposerThatNeverOpensFails) {
  start();
  app->showDelay = -1;
  session->check();
  const double before = base::now();
  expectFailure(failureOf([&] { session->prepare("x"); }),
                "No empty text composer. Check Valtric setup, permissions and drafts.", 75, "busy");
  EXPECT_GE(base::now() - before, 6.0);
  EXPECT_TRUE(session->requested());
  EXPECT_TRUE(model.postedKeys.empty());
}

TEST_F(SessionTest, AComposerOpeningInVoiceModeIsSwitchedToText) {
  start();
  app->voiceOnShow = true;
  session->check();
  ::testing::internal::CaptureStderr();
  session->prepare("talk less");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Valtric opened in voice mode. Switching to text."), std::string::npos);
  EXPECT_FALSE(app->voice());
  EXPECT_EQ(app->draft(), "Task: talk less");
}

// The prefix serves as a probe: until it shows up in the draft, the task is not typed. So the list
// holds the prefix twice and no "x".
TEST_F(SessionTest, AFocusThatCannotBeTakenFailsAfterOneRetry) {
  start();
  app->takesFocus = false;
  session->check();
  expectFailure(failureOf([&] { session->prepare("x"); }), "No keyboard focus. Check Valtric and Accessibility.", 77,
                "permission");
  EXPECT_EQ(app->draft(), "");  // the prefix was sent twice, and taken neither time
  EXPECT_EQ(typedTexts(), (std::vector<std::u16string>{u"Task: ", u"Task: "}));
}

TEST_F(SessionTest, NoActivateNeedsAWarmFocusedComposer) {
  start();
  session->check();
  expectFailure(failureOf([&] { session->prepare("x", false, true); }), Session::coldComposer().message(), 69,
                "composer_focus");
  EXPECT_TRUE(model.postedKeys.empty());
}

TEST_F(SessionTest, AWarmComposerTakesFocusWithoutActivation) {
  start(true);
  session->check();
  ASSERT_TRUE(session->warm());
  session->prepare("quiet", true, true);
  EXPECT_EQ(app->draft(), "Task: quiet");
  EXPECT_FALSE(app->active());
}

TEST_F(SessionTest, EventsThatCannotBeCreatedFail) {
  start();
  session->check();
  model.eventsWork = false;
  expectFailure(failureOf([&] { session->prepare("x"); }), "Unable to create keyboard events.", 77, "permission");
  expectFailure(failureOf([&] { session->key(0, u"x"); }), "Unable to create keyboard events.", 77, "permission");
}

TEST_F(SessionTest, AnInterruptCancelsBeforeTyping) {
  start();
  session->check();
  base::setInterrupted();
  expectFailure(failureOf([&] { session->prepare("x"); }), "Cancelled.", 130, "cancelled");
  EXPECT_TRUE(model.postedKeys.empty());
}

// The prefix counts towards the limit: 6 bytes for "Task: " and 8187 for the text make 8193, one
// more than allowed. The refusal comes before the composer is opened.
TEST_F(SessionTest, TooLongInstructionsAreRefused) {
  start();
  session->check();
  expectFailure(failureOf([&] { session->prepare(std::string(8187, 'x')); }),
                "Shorten the task. The limit is 8192 UTF-8 bytes including reply instructions.", 64, "usage");
  EXPECT_FALSE(app->launcherShown());
}

class Settle : public SessionTest {
 protected:
  // The app needs 0.5 s to launch and the clock is not advanced here, so settleAfterLaunch meets
  // an app that is not ready. Setup lists it already, as apps does not ask whether launching has
  // finished.
  std::shared_ptr<AgentApp> launch(std::function<void(AgentApp&)> script) {
    app = model.launch<AgentApp>(valID, 0.5);
    app->signature = genuine(valID);
    script(*app);
    session = std::make_unique<Session>(cli::Setup().apps(valID).front());
    return app;
  }
};

// A composer that the launch itself brings up belongs to the session: settling sets requested, and
// finish hides it, unlike one that was open before.
TEST_F(Settle, AFreshEmptyComposerCountsAsOpenedByTheProgram) {
  launch([](AgentApp&) {});
  session->settleAfterLaunch();
  EXPECT_TRUE(session->requested());
  session->check();
  session->prepare("x");
  session->submit();
  session->finish(false);
  EXPECT_FALSE(app->launcherShown());
}

TEST_F(Settle, ANewSessionInVoiceModeIsSwitchedToTextOnce) {
  launch([](AgentApp& a) { a.startsInVoice = true; });
  ::testing::internal::CaptureStderr();
  session->settleAfterLaunch();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Switched the new Valtric session to text."), std::string::npos);
  EXPECT_FALSE(app->voice());
}

TEST_F(Settle, AnAgentThatNeverSettlesNeedsOnboarding) {
  launch([](AgentApp& a) { a.hasSessionMenu = false; });
  const double before = base::now();
  expectFailure(failureOf([&] { session->settleAfterLaunch(); }),
                "Finish sign-in and Valtric onboarding in VuveRUV. Grant Valtric screen recording and accessibility, "
                "then repeat --setup.",
                69, "onboarding");
  EXPECT_GE(base::now() - before, 12.0);
}

// A visible launcher is not enough to count as settled; the concealed composer has to be brought
// back, which also sets requested.
TEST_F(Settle, ALauncherWithoutItsComposerIsRepaired) {
  launch([](AgentApp& a) { a.composerConcealed = true; });
  session->settleAfterLaunch();
  EXPECT_TRUE(session->field());
  EXPECT_TRUE(session->requested());
}

// The composer has to be concealed before the clock moves, so the app is set up here without
// start. The repair also brings the app to the front.
TEST_F(SessionTest, RefreshLauncherRepairsAHiddenComposer) {
  app = model.launch<AgentApp>(valID, 0.0);
  app->signature = genuine(valID);
  app->composerConcealed = true;
  model.advance();
  session = std::make_unique<Session>(cli::Setup().apps(valID).front());
  ASSERT_TRUE(session->launcher());
  ASSERT_FALSE(session->field());
  session->refreshLauncher();
  EXPECT_TRUE(session->field());
  EXPECT_TRUE(app->active());
}

// The road of a task on a desktop where nothing runs yet: launch through
// the host app, settle, type, submit, and leave the agent working.
TEST_F(SessionTest, FromAClosedAgentToASubmittedTask) {
  std::string received;
  scriptAgent = [&](AgentApp& a) {
    a.startsInVoice = true;
    a.onTask = [&](AgentApp&, const std::string& prompt) { received = prompt; };
  };
  // Neither --check nor --no-launch is given, so resolve may launch the agent. The argument
  // "hello" is not typed; prepare gets its own text below.
  const auto resolved = cli::Setup().resolve(Options(std::vector<std::string>{"hello"}, OptionSources{}));
  ASSERT_TRUE(resolved.launched);
  Session s(resolved.app);
  ::testing::internal::CaptureStderr();
  // Has to come before check: the app starts in voice mode, which check would refuse as busy.
  s.settleAfterLaunch();
  s.check();
  s.prepare("Which window is in front?");
  s.submit();
  s.finish(false);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(received, "Task: Which window is in front?");
  EXPECT_TRUE(launchedAgent->taskRunning());
  EXPECT_FALSE(launchedAgent->launcherShown());
  EXPECT_FALSE(launchedAgent->voice());
}

}  // namespace
}  // namespace valtric::cli
