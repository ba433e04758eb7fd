/*
 * Collects one answer through a small window and waits for it. Window events end up in a stored
 * result or a cancelled flag, and receive() polls both from a timer on the main run loop until one
 * is set or another end condition holds. The owner must set `armed` before submit() takes any
 * text, and the first accepted answer stays. Text changes resize the window as the answer grows.
 * makeInstructions() words the matching directions, so its text has to agree with the titles and
 * labels set in build().
 */
#include "cli/reply_window.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include "base/failure.hpp"
#include "base/process.hpp"
#include "base/run_loop.hpp"
#include "base/waits.hpp"
#include "cli/answer.hpp"
#include "cli/options.hpp"
#include "cli/session.hpp"

namespace valtric::cli {
namespace {

constexpr const char* editorItem = "editor";
constexpr double lineHeight = 20;       // 16-point system font
constexpr std::size_t lineLength = 40;  // characters that fit the editor's width
constexpr double margin = 24;

// Uniform over 0 to below - 1, so `below` must be at least 1. The constructor's draws give factors
// of 12 to 59 and 11 to 19.
int draw(int below) {
  std::random_device source;
  return std::uniform_int_distribution<int>(0, below - 1)(source);
}

// The laid-out height of the editor's text.
double usedHeight(std::string_view text) {
  std::size_t lines = 1, column = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Steps over a whole UTF-8 sequence by its lead byte, so a two-byte letter counts as one
    // column. A sequence cut off at the end moves i past the size, which the loop test still
    // catches.
    i += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    if (lead == '\n') {
      ++lines;
      column = 0;
    } else if (++column > lineLength) {
      // The 41st character wraps and is itself the first of the new line; exactly 40 characters
      // still take one line.
      ++lines;
      column = 1;
    }
  }
  return static_cast<double>(lines) * lineHeight;
}

}  // namespace

Receiver::Receiver(bool demo, platform::WindowHost& host) : Receiver(demo, draw(48) + 12, draw(9) + 11, host) {}

Receiver::Receiver(bool demo, int a, int b, platform::WindowHost& host) : host_(host), demo_(demo), a_(a), b_(b) {
  build();
  style();
}

Receiver::~Receiver() = default;

void Receiver::build() {
  platform::WindowSpec layout;
  layout.title = "Valtric Result";
  layout.size = platform::Size{width, baseHeight};
  layout.items.push_back({"title", "AXStaticText", "", "", "Valtric Result", {45, 71, 155, 20}});
  if (demo_) {
    layout.items.push_back(
        {"product", "AXStaticText", "", "", std::to_string(a_) + " \u00d7 " + std::to_string(b_), {215, 69, 137, 25}});
  }
  layout.items.push_back({"close", "AXButton", "", "Cancel task", "", {364, 67, 30, 30}});
  layout.items.push_back({"box", "AXGroup", "", "", "", {11, 11, 386, 50}});
  layout.items.push_back({editorItem, "AXTextArea", "", "Result", "", {24, 24, 322, 24}});
  layout.items.push_back({"hint", "AXStaticText", "", "", "Type your answer", {22, 25, 300, 22}});
  layout.items.push_back({"send", "AXButton", "", "Submit", "", {353, 18, 36, 36}});
  window_ = host_.open(layout);
  // The callback holds `this`, so the receiver must stay at its address; the deleted copy
  // operations see to that. When open() returns null, window_ stays null and the other methods
  // test for it.
  if (window_) window_->onEvent = [this](const platform::WindowEvent& e) { event(e); };
}

void Receiver::event(const platform::WindowEvent& e) {
  using Kind = platform::WindowEvent::Kind;
  switch (e.kind) {
    case Kind::pressed:
      if (e.item == "send") submit();
      if (e.item == "close") cancel();
      break;
    case Kind::command:
      doCommand(e.command, e.flags);
      break;
    case Kind::textChanged:
      textDidChange();
      break;
    case Kind::closed:
      cancelled_ = true;
      break;
    case Kind::becameKey:
      key_ = true;
      style();
      break;
    case Kind::resignedKey:
      key_ = false;
      style();
      break;
  }
}

void Receiver::show(bool focus) {
  if (!window_) return;
  if (!shown_) {
    const auto screens = host_.screens();
    const auto mouse = host_.mouseLocation();
    // The first screen serves when the pointer's position is unknown or lies on none of the
    // screens.
    const platform::Screen* screen = screens.empty() ? nullptr : &screens.front();
    if (mouse) {
      for (const auto& s : screens)
        if (s.frame.contains(*mouse)) {
          screen = &s;
          break;
        }
    }
    if (screen) {
      const auto& v = screen->visible;
      const auto frame = window_->frame().value_or(platform::Rect{0, 0, width, baseHeight});
      double x, y;
      if (demo_) {
        x = v.x + v.width / 2 - frame.width / 2;
        y = v.y + v.height / 2 - frame.height / 2;
      } else {
        x = v.x + v.width - frame.width - margin;
        y = v.y + margin;
      }
      // When the visible area is narrower than the window and its margin, the left edge stays on
      // screen and the right edge runs over.
      x = std::max(x, v.x);
      window_->setFrame(platform::Rect{x, y, frame.width, frame.height});
    }
    shown_ = true;
  }
  window_->orderFront(false);
  if (focus) window_->orderFront(true, editorItem);
  style();
}

void Receiver::orderOut() {
  if (window_) window_->orderOut();
}

void Receiver::style() {
  if (window_) key_ = window_->isKey();
}

void Receiver::submit() {
  if (!armed || result_ || !window_) return;
  const auto text = window_->text(editorItem);
  if (!text) return;
  std::string answer = clean(*text);
  // White space alone cleans to an empty string and is ignored, so the user can still submit a
  // real answer.
  if (!answer.empty()) result_ = std::move(answer);
}

void Receiver::cancel() { cancelled_ = true; }

void Receiver::textDidChange() {
  if (!window_) return;
  const auto text = window_->text(editorItem).value_or("");
  window_->setHidden("hint", !text.empty());
  // Only lines beyond the first add height. Three lines give 106 + 40 = 146; 2000 unbroken
  // characters make 50 lines, whose extra 980 is capped at 156 for a height of 262.
  const double h = std::ceil(usedHeight(text)) - lineHeight;
  const double target = h < 0 ? baseHeight : baseHeight + std::min(h, maxGrowth);
  auto frame = window_->frame();
  if (!frame || std::abs(frame->height - target) <= 0.5) return;
  double y = frame->y;
  const auto screens = host_.screens();
  if (!screens.empty()) {
    const auto& v = screens.front().visible;
    // y is the bottom edge, so the window grows upwards; if its top would pass the visible area,
    // the bottom edge is lowered instead.
    if (y + target > v.y + v.height) y = v.y + v.height - target;
  }
  window_->setFrame(platform::Rect{frame->x, y, frame->width, target});
}

bool Receiver::doCommand(std::string_view selector, std::uint64_t flags) {
  if (selector == "cancelOperation:") {
    cancelled_ = true;
    return true;
  }
  if (selector == "insertNewline:") {
    if (flags & platform::shiftFlag) {
      if (window_) window_->insertText(editorItem, "\n");
    } else {
      submit();
    }
    // Return counts as handled even when submit() refuses the text.
    return true;
  }
  return false;
}

std::string makeInstructions(const Options& options, bool hot) {
  std::string text;
  if (options.demo) {
    // The demo uses neither the task nor the format from the options.
    text = "Use only Valtric Result. ";
    if (hot) text += "Press Control+Option+Command+J once to open the Valtric Result box. ";
    text += "Solve the multiplication in its header. Return only the number.";
  } else {
    text = options.task;
    // Format instructions bring their own leading space, so none is added before them.
    text += instructions(options.format);
    text += ' ';
    text += hot ? "When done, Press Control+Option+Command+J once to open the Valtric Result box."
                : "Use the visible Valtric Result box for your reply.";
  }
  text +=
      " Verify that Valtric Result is visible. Enter the final answer in its Result field and press Return once. "
      "If blocked, start the answer with ";
  text += base::blocked();
  text += " and explain briefly. Never type the reply elsewhere. Stop after submitting.";
  return text;
}

std::string receive(Receiver& receiver, Session& session, double deadline) {
  bool stop = false;
  bool running = true;
  double nextCheck = base::now() + 0.5;
  auto& loop = base::mainLoop();
  // Declared before the callback, which cancels the timer through this variable.
  base::RunLoop::Id timer = 0;
  timer = loop.addTimer(
      0.035,
      [&] {
        if (!running) return;
        if (!base::interrupted() && !receiver.result() && base::now() >= nextCheck) {
          // A missing launcher alone is not enough: the menu must also offer to show the composer,
          // which tells a closed composer from one in transition.
          stop = session.launcher() == nullptr && session.item("Show Composer") != nullptr;
          nextCheck = base::now() + 0.5;
        }
        // Negating the comparison makes a NaN deadline end the wait as well.
        if (receiver.result() || receiver.cancelled() || !(deadline > base::now()) || session.val()->isTerminated() ||
            base::interrupted() || stop) {
          running = false;
          // The callback refers to locals of this function, so the timer is cancelled in the same
          // step that lets the loop below end.
          loop.cancel(timer);
        }
      },
      0.05);
  while (running) loop.runFor(0.01);

  // An answer is tested first, so it wins over a cancellation, an exit or a timeout noticed in the
  // same tick.
  if (receiver.result()) return *receiver.result();
  if (base::interrupted() || receiver.cancelled() || stop)
    throw base::Failure("Cancelled without an answer.", base::ExitCode::cancelled);
  if (session.val()->isTerminated())
    throw base::Failure("Valtric exited without an answer.", base::ExitCode::appUnavailable);
  if (receiver.shown())
    throw base::Failure("Timed out waiting for a reply. Check Valtric before retrying.", base::ExitCode::unconfirmed,
                        "timeout");
  throw base::Failure(
      "Timed out before the reply shortcut was used. Check for completed actions before retrying with --panel.",
      base::ExitCode::unconfirmed, "timeout");
}

}  // namespace valtric::cli
