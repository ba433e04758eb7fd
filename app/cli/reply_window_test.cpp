#include "cli/reply_window.hpp"

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "cli/hot_key.hpp"
#include "cli/options.hpp"
#include "cli/session.hpp"
#include "tests/support/task_road/stand_in_fixture.hpp"

namespace valtric::cli {
namespace {

// Parses the arguments with empty option sources, so only the listed arguments shape the result.
Options options(std::vector<std::string> args) { return Options(args, OptionSources{std::nullopt, {}}); }

TEST(MakeInstructions, EveryRun) {
  base::markRun();
  // The marker comes from base::blocked() here as well, so the test pins the wording around it and
  // not its value.
  const std::string tail =
      " Verify that Valtric Result is visible. Enter the final answer in its Result field and press Return once. If "
      "blocked, start the answer with " +
      base::blocked() + " and explain briefly. Never type the reply elsewhere. Stop after submitting.";
  EXPECT_EQ(makeInstructions(options({"--demo"}), true),
            "Use only Valtric Result. Press Control+Option+Command+J once to open the Valtric Result box. Solve the "
            "multiplication in its header. Return only the number." +
                tail);
  EXPECT_EQ(makeInstructions(options({"--demo", "--panel"}), false),
            "Use only Valtric Result. Solve the multiplication in its header. Return only the number." + tail);
  EXPECT_EQ(makeInstructions(options({"Hello"}), true),
            "Hello When done, Press Control+Option+Command+J once to open the Valtric Result box." + tail);
  EXPECT_EQ(makeInstructions(options({"--format", "json", "Hello"}), false),
            "Hello Return the complete result as one compact JSON object or array. No Markdown, duplicate keys or "
            "commentary. Use the visible Valtric Result box for your reply." +
                tail);
}

class ReplyWindow : public testing::StandInFixture {
 protected:
  ReplyWindow() { start(); }

  tools::desktop::WindowApp& windows() { return *host->app(); }
  // What happens at the window reaches the receiver on the run loop.
  void settle() { runFor(0.01); }
  // Replaces the whole text instead of adding to it.
  void type(Receiver& r, const std::string& text) {
    r.window()->setText("editor", text);
    settle();
  }
  // Posts only the key-down event, straight to the process that owns the window.
  void key(std::uint16_t code, std::uint64_t flags = 0) {
    auto& model = standIn->model();
    auto down = model.keyboardEvent(code, true);
    down->flags = flags;
    model.postToProcess(windows().pid(), *down);
    settle();
  }
  void press(const std::string& description) {
    auto window = windowElement();
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_TRUE(window);
    auto kids = window->attribute("AXChildren");
    for (const auto& e : std::get<platform::ElementList>(*kids)) {
      auto d = e->attribute("AXDescription");
      if (d && std::get<std::string>(*d) == description) {
        // Presses the first match and returns, so descriptions must be unique within the window.
        e->performAction("AXPress");
        settle();
        return;
      }
    }
    ADD_FAILURE() << "no button " << description;
  }
  platform::Element windowElement() {
    auto list = standIn->model().application(windows().pid())->attribute("AXWindows");
    if (!list) return nullptr;
    auto& windows = std::get<platform::ElementList>(*list);
    // Gives the first window listed, so a test that uses it should have one receiver window open
    // at a time.
    return windows.empty() ? nullptr : windows.front();
  }
};

TEST_F(ReplyWindow, ReturnSubmitsOnlyWhenArmedAndNotEmpty) {
  Receiver r(false, 20, 12);
  r.show(true);
  type(r, "early");
  key(36);
  // The early text is still in the editor, so the missing result comes from `armed` alone.
  EXPECT_FALSE(r.result()) << "not armed yet";
  r.armed = true;
  type(r, "  \n ");
  key(36);
  EXPECT_FALSE(r.result()) << "only white space";
  type(r, " 42 ");
  key(36, platform::shiftFlag);
  EXPECT_FALSE(r.result()) << "Shift-Return is a line break";
  // The line break lands at the end of the text, and the next Return shows that it is trimmed
  // along with the spaces.
  EXPECT_EQ(r.window()->text("editor"), " 42 \n");
  key(36);
  EXPECT_EQ(r.result(), "42");
  type(r, "43");
  key(36);
  EXPECT_EQ(r.result(), "42") << "set once";
}

TEST_F(ReplyWindow, EscapeAndCloseCancel) {
  {
    Receiver escape(false, 20, 12);
    // Shown with focus because the Escape that follows is a key event; the button test below works
    // without focus.
    escape.show(true);
    key(53);
    EXPECT_TRUE(escape.cancelled());
  }

  // The first receiver is already destroyed by the end of its scope, so press() can look for the
  // button in this one's window.
  Receiver close(false, 20, 12);
  close.armed = true;
  close.show(false);
  press("Cancel task");
  EXPECT_TRUE(close.cancelled());
}

TEST_F(ReplyWindow, SubmitButton) {
  Receiver r(false, 20, 12);
  r.armed = true;
  r.show(false);
  type(r, "ok");
  press("Submit");
  EXPECT_EQ(r.result(), "ok");
}

TEST_F(ReplyWindow, Placement) {
  const auto v = tools::desktop::StandIn::screen().visible;
  Receiver corner(false, 20, 12);
  corner.show(false);
  EXPECT_EQ(corner.window()->frame(), (platform::Rect{v.x + v.width - 408 - 24, v.y + 24, 408, 106}));
  // Moved by hand between the two calls: show() must place the window on its first call only.
  corner.window()->setFrame({100, 100, 408, 106});
  corner.show(true);
  EXPECT_EQ(corner.window()->frame()->x, 100) << "a moved window stays where it was put";

  Receiver demo(true, 20, 12);
  demo.show(false);
  // Half of 408 is 204 and half of 106 is 53, which centres the window.
  EXPECT_EQ(demo.window()->frame(), (platform::Rect{v.x + v.width / 2 - 204, v.y + v.height / 2 - 53, 408, 106}));
  EXPECT_EQ(demo.expected(), "240");
}

TEST_F(ReplyWindow, GrowsWithLongAnswersUpToItsLimit) {
  Receiver r(false, 20, 12);
  r.show(false);
  auto hint = [&] {
    // Looks for the placeholder among the window's accessibility children, so a hidden item must
    // drop out of that list.
    const auto kids = windowElement()->attribute("AXChildren");
    for (const auto& e : std::get<platform::ElementList>(*kids)) {
      auto v = e->attribute("AXValue");
      if (v && std::get_if<std::string>(&*v) && std::get<std::string>(*v) == "Type your answer") return true;
    }
    return false;
  };
  EXPECT_TRUE(hint());
  type(r, "short");
  EXPECT_FALSE(hint()) << "the placeholder hides while there is text";
  EXPECT_EQ(r.window()->frame()->height, 106);
  type(r, "a\nb\nc");
  // Two lines beyond the first add 2 × 20 to the base of 106.
  EXPECT_EQ(r.window()->frame()->height, 146);
  type(r, std::string(2000, 'x'));
  // 2000 characters wrap to 50 lines, far past the limit, so the height stops at 106 + 156.
  EXPECT_EQ(r.window()->frame()->height, 262);
  const auto top = tools::desktop::StandIn::screen().visible;
  // The bottom edge sits 110 below the top of the visible area, but four lines need 166, so the
  // window has to move down by 56.
  r.window()->setFrame({10, top.y + top.height - 110, 408, 106});
  type(r, "a\nb\nc\nd");
  auto f = r.window()->frame();
  EXPECT_EQ(f->y + f->height, top.y + top.height) << "near the top the window moves down";
  type(r, "");
  EXPECT_TRUE(hint());
}

TEST_F(ReplyWindow, HotKeyShowsTheWindowOnlyWhenArmed) {
  auto r = std::make_shared<Receiver>(false, 20, 12);
  ReplyShortcut shortcut(r);
  ASSERT_TRUE(shortcut.registerKey());
  standIn->hotKeys().press(38, 0x1900);
  settle();
  // The registered shortcut still receives the press; only the unarmed receiver keeps the window
  // hidden.
  EXPECT_FALSE(r->shown()) << "pressed before arming: swallowed";
  r->armed = true;
  standIn->hotKeys().press(38, 0x1900);
  settle();
  EXPECT_TRUE(r->shown());
  EXPECT_TRUE(r->window()->isKey());
  // The same signature with another id must be passed on, so both parts have to match.
  EXPECT_EQ(ReplyShortcut::handle(r, ReplyShortcut::signature, 2), ReplyShortcut::notHandled);
  EXPECT_EQ(ReplyShortcut::handle(r, ReplyShortcut::signature, 1), ReplyShortcut::handled);
  shortcut.release();
  // A second release must do no harm.
  shortcut.release();
  EXPECT_FALSE(standIn->hotKeys().press(38, 0x1900)) << "released";
}

TEST_F(ReplyWindow, HotKeyHeldElsewhere) {
  // Reserved before registration, so registerKey() has to report the conflict by returning false.
  standIn->hotKeys().reserve(38, 0x1900);
  ReplyShortcut shortcut(std::make_shared<Receiver>(false, 20, 12));
  EXPECT_FALSE(shortcut.registerKey());
}

class Receive : public ReplyWindow {
 protected:
  // Returns the failure for inspection. If receive() gives an answer instead, the test is marked
  // failed and a placeholder keeps it running.
  base::Failure failure(Receiver& r, Session& s, double deadline) {
    try {
      receive(r, s, deadline);
    } catch (const base::Failure& f) {
      return f;
    }
    ADD_FAILURE() << "no failure";
    return base::Failure("none");
  }
};

TEST_F(Receive, ResultWinsOverCancelInTheSameTick) {
  Receiver r(false, 20, 12);
  Session s(agentApp());
  r.armed = true;
  r.show(false);
  r.window()->setText("editor", "41");
  r.submit();
  // Both flags are set before the wait begins, so the outcome depends only on the order of the
  // tests in receive().
  r.cancel();
  EXPECT_EQ(receive(r, s, base::now() + 5), "41");
}

TEST_F(Receive, ClosedComposerCancelsWithinHalfASecond) {
  Receiver r(false, 20, 12);
  Session s(agentApp());
  r.armed = true;
  const double began = base::now();
  standIn->agent()->hideLauncher();
  auto f = failure(r, s, base::now() + 10);
  EXPECT_EQ(f.message(), "Cancelled without an answer.");
  EXPECT_EQ(f.code(), 130);
  // The first composer check falls due after 0.5 seconds; the rest allows for the timer's
  // interval.
  EXPECT_LE(base::now() - began, 0.6);
}

TEST_F(Receive, TimeoutsTellWhetherTheWindowWasShown) {
  // The session keeps its composer open throughout, so neither wait can end as a cancellation
  // before its deadline.
  Session s(agentApp());
  Receiver hidden(false, 20, 12);
  auto f = failure(hidden, s, base::now() + 1);
  EXPECT_EQ(f.kind(), "timeout");
  EXPECT_EQ(f.message(),
            "Timed out before the reply shortcut was used. Check for completed actions before retrying with --panel.");
  Receiver shown(false, 20, 12);
  shown.show(false);
  EXPECT_EQ(failure(shown, s, base::now() + 1).message(),
            "Timed out waiting for a reply. Check Valtric before retrying.");
}

TEST_F(Receive, InterruptAndAgentExit) {
  Session s(agentApp());
  Receiver r(false, 20, 12);
  // Fires before the first composer check at 0.5 seconds, so the interrupt is what ends this wait.
  loop.addTimer(0.3, [] { base::setInterrupted(); });
  EXPECT_EQ(failure(r, s, base::now() + 5).code(), 130);
  // Without the reset the second wait would report a cancellation too, since receive() tests the
  // interrupt before the app's exit.
  base::resetInterrupted();
  standIn->agent()->quit();
  auto f = failure(r, s, base::now() + 5);
  EXPECT_EQ(f.code(), 69);
  EXPECT_EQ(f.message(), "Valtric exited without an answer.");
}

}  // namespace
}  // namespace valtric::cli
