/*
 * Runs the canvas against a fake window, a scripted phone library and a virtual clock, and checks
 * layout, going live, ending, input and the voice gate. Most cases go live first, act on the
 * surface or the panel, then call drain(), which lets the real touch queue finish before the main
 * loop delivers the results. Time moves when the loop is run, so waits of seconds are exact and
 * cost nothing. Cases about waiting inputs hold a library call on the touch queue until the shared
 * release flag is set.
 */
#include "phone/viewer/phone_canvas.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/run_loop.hpp"
#include "base/virtual_run_loop.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::viewer {
namespace {

using ::testing::ElementsAre;
using testing::FakeCanvasWindow;
using ::testing::IsEmpty;
using testing::ScriptedLibrary;
using testing::uprightPicture;

class PhoneCanvasTest : public ::testing::Test {
 protected:
  // loop is declared before previous, so it is already built when this initialiser installs it as
  // the main loop; the destructor puts the old one back.
  PhoneCanvasTest() : previous(base::useMainLoop(&loop)) {
    testing::silentStream(library);
    session = testing::scriptedSession(library);
  }
  ~PhoneCanvasTest() override {
    // Set first, so a library call held by holdNext() can return and the touch queue can empty
    // while the canvas is torn down.
    release = true;
    testing::endCanvas(canvas);
    session.reset();
    base::useMainLoop(previous);
  }

  void make(bool voice = false, std::optional<double> screen = 1000.0) {
    auto window = std::make_unique<FakeCanvasWindow>(screen);
    // Borrowed: the canvas owns the window, so fake is good until the canvas is replaced or
    // released.
    fake = window.get();
    canvas = PhoneCanvas::make(session, std::string("Open Settings"), voice, std::move(window));
    canvas->onEnd = [this](const std::string& reason) { ends.push_back(reason); };
    canvas->onReady = [this] { ++readies; };
  }

  // Device mode, started, with its first picture shown.
  void goLive(bool voice = false) {
    make(voice);
    canvas->start();
    canvas->display(uprightPicture(402, 874));
    // In voice mode start() does not begin the feed, so the wait below is skipped there; it would
    // not end.
    ASSERT_TRUE(canvas->live());
    // The feed has opened its live stream before any input is made.
    while (!voice && library.callsOf("screen").empty()) std::this_thread::yield();
  }

  // Voice mode with fresh media and input allowed.
  void goLiveInVoice() {
    goLive(true);
    freshen();
    canvas->setInputEnabled(true);
  }
  void freshen() {
    const double now = loop.clock().now();
    // Marks 0.3 s of sound 20 ms apart up to now, then a picture and a resume at the same virtual
    // time, which together open the gate.
    for (double t = now - 0.3; t <= now; t += 0.02) canvas->freshness().heard(t);
    canvas->display(uprightPicture(402, 874));
    canvas->freshness().resume(now);
  }

  // Lets every queued input finish and the main thread hear of it.
  void drain() {
    // The queue is emptied first because its steps post their results to the main loop; running
    // the loop first would miss them. The clock moves 1 ms.
    canvas->queue().sync([] {});
    loop.runFor(0.001);
  }

  // Makes the next input block in the library until `release` is set.
  void holdNext(const std::string& export_) {
    // The hook spins on the touch queue's thread, so the test's own thread goes on meanwhile.
    // release is not reset, so later calls pass straight through.
    library.before(export_, [this, export_] {
      while (!release) std::this_thread::yield();
    });
  }

  // Queues a home press behind a tap the library holds until `release`.
  void homeBehindAHeldTap() {
    holdNext("tap");
    canvas->surface().mouseDown(PhoneSurface::Point{0.5, 0.5});
    canvas->surface().mouseUp(PhoneSurface::Point{0.5, 0.5});
    while (library.callsOf("tap").empty()) std::this_thread::yield();
    // The tap is inside the library by now and past the checks in step(), so time or a pause that
    // follows can affect the home press but not the tap.
    canvas->home();
  }

  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  ScriptedLibrary library;
  std::shared_ptr<device::DeviceSession> session;
  std::shared_ptr<PhoneCanvas> canvas;
  FakeCanvasWindow* fake = nullptr;
  std::vector<std::string> ends;
  int readies = 0;
  // Atomic because the touch queue reads it while the test's thread sets it.
  std::atomic<bool> release{false};
};

TEST_F(PhoneCanvasTest, WindowIsLaidOutFromTheScreenHeight) {
  // Without a screen 900 is used: 900 − 28 − 28 = 844 and 844 × 402 / 874 = 388.2, rounded to 388.
  struct Case {
    std::optional<double> screen;
    double width, height, picture;
  } cases[] = {
      {1000, 434 + 308, 972, 434},          // 944 × 402 / 874 = 434.19
      {875, 377 + 308, 847, 377},           // 819 × 402 / 874 = 376.7
      {std::nullopt, 388 + 308, 872, 388},  // as on a 900-point screen
  };
  for (const Case& c : cases) {
    make(false, c.screen);
    const CanvasLayout& layout = fake->layout;
    EXPECT_EQ(layout.title, "Varora Orrin \u00b7 iPhone");
    EXPECT_EQ(layout.contentWidth, c.width);
    EXPECT_EQ(layout.contentHeight, c.height);
    EXPECT_EQ(layout.panel, (CanvasRect{0, 0, 294, c.height}));
    EXPECT_EQ(layout.surface, (CanvasRect{294, 14, c.picture, c.height - 28}));
    EXPECT_EQ(layout.task, "Open Settings");
    EXPECT_EQ(layout.surfaceLabel, "Live iPhone screen. Click to tap or drag to swipe.");
    EXPECT_FALSE(layout.voice);
    // The model's answers go out through this canvas's slot.
    int answers = 0;
    // Set after make(), which shows the slot is looked up when asked for. It captures a local by
    // reference, so it is cleared before the pass ends, while the canvas lives on until the next
    // make().
    canvas->onAnswer = [&answers](const std::string&, const std::string&) { ++answers; };
    ASSERT_TRUE(canvas->ui().answerSlot);
    canvas->ui().answerSlot()("42", "ID");
    EXPECT_EQ(answers, 1);
    canvas->onAnswer = nullptr;
  }
}

TEST_F(PhoneCanvasTest, FirstUprightPictureFitsTheWindowAndGoesLive) {
  make();
  canvas->start();
  EXPECT_EQ(fake->presents, 1);
  EXPECT_EQ(canvas->ui().status(), "Connecting\u2026");
  canvas->display(uprightPicture(1170, 2532));
  EXPECT_EQ(fake->fits, 1);
  // 944 × 1170 / 2532 = 436.2
  EXPECT_EQ(fake->contentWidth, 436 + 308);
  EXPECT_EQ(fake->contentHeight, 944 + 28);
  EXPECT_EQ(fake->surface, (CanvasRect{294, 14, 436, 944}));
  EXPECT_EQ(fake->presents, 2);
  EXPECT_EQ(canvas->ui().status(), "Connected");
  EXPECT_EQ(canvas->ui().counter(), "Click to tap  \u00b7  Drag to swipe");
  EXPECT_TRUE(canvas->ui().enabled());
  canvas->display(uprightPicture(1170, 2532));
  EXPECT_EQ(fake->fits, 1) << "the window is fitted once";
  EXPECT_EQ(canvas->frames(), 2);
  EXPECT_EQ(fake->pictures, 2);
  loop.runFor(0.5);
  EXPECT_EQ(readies, 1);
  loop.runFor(30);
  EXPECT_THAT(ends, IsEmpty()) << "the 24 s timer does nothing once live";
}

TEST_F(PhoneCanvasTest, PictureShapeDecidesBetweenShowingAndEnding) {
  make();
  canvas->start();
  canvas->display(uprightPicture(600, 601));
  EXPECT_TRUE(canvas->live()) << "one pixel taller than wide is upright";
  // Width equal to height counts as not upright. display() ends before it counts the frame, so
  // frames() stays at 1.
  canvas->display(uprightPicture(601, 601));
  EXPECT_THAT(ends, ElementsAre("turn phone upright"));
  EXPECT_EQ(fake->orderedOut, 1);
  EXPECT_FALSE(fake->picture);
  canvas->display(uprightPicture(400, 800));
  EXPECT_EQ(canvas->frames(), 1) << "nothing is shown after the end";
}

TEST_F(PhoneCanvasTest, NoPictureWithin24SecondsEnds) {
  make();
  canvas->start();
  loop.runFor(23.9);
  EXPECT_THAT(ends, IsEmpty());
  loop.runFor(0.2);
  EXPECT_THAT(ends, ElementsAre("no picture"));
}

TEST_F(PhoneCanvasTest, ReadyIsNotCalledWhenTheCanvasEndsFirst) {
  goLive();
  // 0.3 s is before the ready timer at 0.4 s; the timer still fires later and finds ended_ set.
  loop.runFor(0.3);
  canvas->end("elsewhere");
  canvas->end("again");
  loop.runFor(1);
  EXPECT_EQ(readies, 0);
  EXPECT_THAT(ends, ElementsAre("elsewhere"));
  EXPECT_TRUE(library.stopRaised()) << "the end interrupts what runs on the phone";
  EXPECT_FALSE(canvas->ui().enabled());
}

TEST_F(PhoneCanvasTest, PressesAndFlicksBecomeTapsAndSwipes) {
  using P = PhoneSurface::Point;
  // The limit is strict: 0.5159 is 0.0159 from the press and taps, while 0.516 is 0.016 away and
  // swipes.
  struct Case {
    const char* name;
    std::optional<P> down, up;
    std::vector<std::string> calls;
  } cases[] = {
      {"tap", P{0.25, 0.5}, P{0.25, 0.5}, {"tap 0.25,0.5"}},
      {"short drag taps at the press", P{0.5, 0.5}, P{0.5, 0.5159}, {"tap 0.5,0.5"}},
      {"drag swipes", P{0.5, 0.5}, P{0.5, 0.516}, {"swipe 350 0.5,0.5 0.5,0.516"}},
      {"release outside", P{0.5, 0.5}, std::nullopt, {}},
      {"press outside", std::nullopt, P{0.5, 0.5}, {}},
  };
  goLive();
  for (const Case& c : cases) {
    const auto before = library.calls().size();
    canvas->surface().mouseDown(c.down);
    canvas->surface().mouseUp(c.up);
    drain();
    const auto calls = library.calls();
    std::vector<std::string> sent;
    for (auto i = before; i < calls.size(); ++i)
      if (calls[i].rfind("tap", 0) == 0 || calls[i].rfind("swipe", 0) == 0) sent.push_back(calls[i]);
    EXPECT_EQ(sent, c.calls) << c.name;
  }
  // One for each of the five cases, the press outside the surface included, since mouseDown()
  // clears the focus whatever the point.
  EXPECT_GE(fake->focusCleared, 5) << "every press takes the focus from the panel";
}

TEST_F(PhoneCanvasTest, WheelFlicksSwipeAtMostEveryHalfSecond) {
  goLive();
  PhoneSurface& surface = canvas->surface();
  surface.scrollWheel(1.0, 10.0);
  surface.scrollWheel(1.0, 10.5);  // too soon
  surface.scrollWheel(0.4, 11.0);  // too small
  // Goes through because it is 1.1 s after the last swipe; had the small event at 11.0 counted,
  // 0.1 s would be too soon.
  surface.scrollWheel(-0.41, 11.1);
  drain();
  EXPECT_THAT(library.callsOf("swipe"), ElementsAre("swipe 350 0.54,0.31 0.54,0.69", "swipe 350 0.54,0.69 0.54,0.31"));
}

TEST_F(PhoneCanvasTest, PointsAreFractionsOfTheSurface) {
  using P = PhoneSurface::Point;
  EXPECT_EQ(PhoneSurface::normalised(0, 0, 400, 800), (P{0, 0}));
  EXPECT_EQ(PhoneSurface::normalised(100, 600, 400, 800), (P{0.25, 0.75}));
  EXPECT_EQ(PhoneSurface::normalised(400, 10, 400, 800), std::nullopt);
  EXPECT_EQ(PhoneSurface::normalised(-1, 10, 400, 800), std::nullopt);
  EXPECT_EQ(PhoneSurface::normalised(10, 800, 400, 800), std::nullopt);
}

TEST_F(PhoneCanvasTest, PanelOperationsReachTheSession) {
  struct Case {
    std::function<void(PhoneCanvas&)> run;
    std::string call;
  } cases[] = {
      {[](auto& c) { c.up(); }, "swipe 350 0.5,0.32 0.5,0.71"},
      {[](auto& c) { c.down(); }, "swipe 350 0.5,0.71 0.5,0.32"},
      {[](auto& c) { c.enter(); }, "type \n"},
      {[](auto& c) { c.erase(); }, "type \b"},
      {[](auto& c) { c.home(); }, "button home"},
      {[](auto& c) { c.switcher(); }, "button appswitcher"},
      {[](auto& c) { c.spotlight(); }, "button spotlight"},
      {[](auto& c) { c.openApp("com.apple.Maps"); }, "activate com.apple.Maps"},
  };
  goLive();
  int n = 0;
  for (const Case& c : cases) {
    c.run(*canvas);
    EXPECT_EQ(canvas->ui().status(), "Sending\u2026");
    drain();
    EXPECT_EQ(library.calls().back(), c.call);
    EXPECT_EQ(canvas->ui().status(), "Connected");
    ++n;
    EXPECT_EQ(canvas->ui().counter(), n == 1 ? "1 action" : std::to_string(n) + " actions");
  }
  EXPECT_EQ(canvas->actions(), n);
  EXPECT_EQ(canvas->pending(), 0);
}

TEST_F(PhoneCanvasTest, InputsBeforeTheFirstPictureAreDropped) {
  make();
  canvas->start();
  canvas->home();
  drain();
  EXPECT_THAT(library.callsOf("button"), IsEmpty());
  EXPECT_EQ(canvas->pending(), 0);
}

TEST_F(PhoneCanvasTest, AtMostTenInputsWait) {
  goLive();
  holdNext("tap");
  for (int i = 0; i < 11; ++i) {
    canvas->surface().mouseDown(PhoneSurface::Point{0.5, 0.5});
    canvas->surface().mouseUp(PhoneSurface::Point{0.5, 0.5});
  }
  // The held tap counts as pending too: one runs, nine wait and the eleventh is refused. The loop
  // has not run, so the count cannot fall.
  EXPECT_EQ(canvas->pending(), 10);
  canvas->ui().setInput("hello");
  canvas->typeText();
  EXPECT_EQ(canvas->ui().error(), "Wait for a live screen, then try again.");
  EXPECT_EQ(canvas->ui().input(), "hello") << "the field keeps the text";
  release = true;
  drain();
  EXPECT_EQ(library.callsOf("tap").size(), 10u);
  EXPECT_THAT(library.callsOf("type"), IsEmpty());
}

TEST_F(PhoneCanvasTest, TypedTextMustBeShortPrintableUsAscii) {
  // 500 characters pass and 501 do not. A newline in the text is refused although enter() sends
  // one, because typeable() is asked by typeText() alone.
  struct Case {
    std::string text;
    bool typed;
  } cases[] = {
      {std::string(500, 'a'), true}, {"Hello, world! ~{}", true}, {std::string(501, 'a'), false},
      {"tab\there", false},          {"line\n", false},           {"caf\u00e9", false},
  };
  goLive();
  for (const Case& c : cases) {
    canvas->ui().setInput(c.text);
    canvas->typeText();
    drain();
    if (c.typed) {
      EXPECT_EQ(library.calls().back(), "type " + c.text);
      EXPECT_EQ(canvas->ui().input(), "");
    } else {
      EXPECT_EQ(canvas->ui().error(), "Use up to 500 US keyboard characters.") << c.text;
      EXPECT_EQ(canvas->ui().input(), c.text);
    }
  }
  canvas->ui().setInput("");
  const auto before = library.calls().size();
  canvas->typeText();
  drain();
  EXPECT_EQ(library.calls().size(), before) << "an empty field types nothing";
}

TEST_F(PhoneCanvasTest, AnInputThatWaitedThreeSecondsEndsTheCanvas) {
  goLive();
  homeBehindAHeldTap();
  // Exactly 3 s is enough, as step() expires an age of 3 or more. The tap was checked before the
  // wait, so just the home press expires.
  loop.runFor(3);
  release = true;
  drain();
  EXPECT_THAT(ends, ElementsAre("input expired"));
  EXPECT_THAT(library.callsOf("button"), IsEmpty());
}

TEST_F(PhoneCanvasTest, FailedOpenAppIsANoticeButAFailedTapEnds) {
  goLive();
  // An answer with ok false makes the session throw, which step() catches; openApp() is the
  // recoverable one, so the feed stays up.
  library.script("activate", {R"({"ok":false,"error":"launch: no such app"})"});
  canvas->openApp("com.example.none");
  drain();
  EXPECT_EQ(canvas->ui().error(), "Couldn\u2019t open app. Try Spotlight.");
  EXPECT_EQ(canvas->ui().status(), "Connected");
  EXPECT_THAT(ends, IsEmpty());
  library.script("tap", {R"({"ok":false,"error":"touch: gone"})"});
  canvas->surface().mouseDown(PhoneSurface::Point{0.5, 0.5});
  canvas->surface().mouseUp(PhoneSurface::Point{0.5, 0.5});
  drain();
  EXPECT_THAT(ends, ElementsAre("input failed"));
  EXPECT_TRUE(canvas->feed().ended());
}

TEST_F(PhoneCanvasTest, CancelAndClosingTheWindowEndAsCancelled) {
  goLive();
  // Both paths give the same reason, and the second call finds the canvas ended, so onEnd runs
  // once.
  canvas->windowWillClose();
  canvas->cancel();
  EXPECT_THAT(ends, ElementsAre("cancelled"));
}

TEST_F(PhoneCanvasTest, VoiceInputWaitsForFreshMediaAndPermission) {
  goLive(true);
  EXPECT_EQ(canvas->ui().status(), "Connecting");
  EXPECT_FALSE(canvas->ui().enabled()) << "voice input starts switched off";
  // Refused: no fresh media and no permission. The next press has media but still no permission,
  // and the third has both, so one button call results.
  canvas->home();
  freshen();
  canvas->home();
  canvas->setInputEnabled(true);
  EXPECT_TRUE(canvas->ui().enabled());
  canvas->home();
  drain();
  EXPECT_EQ(library.callsOf("button").size(), 1u);
  loop.runFor(1);  // the audio is stale now
  canvas->home();
  canvas->ui().setInput("hi");
  canvas->typeText();
  EXPECT_EQ(canvas->ui().error(), "Wait for a live screen, then try again.");
  drain();
  EXPECT_EQ(library.callsOf("button").size(), 1u);
}

TEST_F(PhoneCanvasTest, VoiceInputQueuedBeforeAPauseIsDropped) {
  goLiveInVoice();
  canvas->setVoiceState("Listening");
  homeBehindAHeldTap();
  canvas->freshness().pause();
  freshen();  // fresh again, but in a new epoch
  release = true;
  drain();
  EXPECT_THAT(library.callsOf("button"), IsEmpty());
  EXPECT_EQ(canvas->pending(), 0);
  // The tap finishes with the home press still pending, so finished() leaves the status alone and
  // dropped() is what sets it.
  EXPECT_EQ(canvas->ui().status(), "Listening");
  EXPECT_THAT(ends, IsEmpty());
}

TEST_F(PhoneCanvasTest, VoiceInputThatWaitedThreeSecondsIsDropped) {
  goLiveInVoice();
  homeBehindAHeldTap();
  // In device mode this wait ends the canvas; in voice mode step() drops the input and the canvas
  // goes on.
  loop.runFor(3);
  release = true;
  drain();
  EXPECT_THAT(library.callsOf("button"), IsEmpty());
  EXPECT_THAT(ends, IsEmpty());
}

TEST_F(PhoneCanvasTest, VoiceEndPausesTheGate) {
  goLiveInVoice();
  // Shows the gate open first, so the later refusal comes from end() and not from stale media.
  ASSERT_TRUE(canvas->freshness().canSend(loop.clock().now()));
  canvas->onAnswer = [](const std::string&, const std::string&) {};
  canvas->end("call over");
  EXPECT_FALSE(canvas->freshness().canSend(loop.clock().now()));
  EXPECT_FALSE(canvas->onAnswer);
  EXPECT_EQ(fake->layout.voice, true);
}

}  // namespace
}  // namespace valtric::phone::viewer
