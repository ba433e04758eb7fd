#include "cli/session.hpp"

#include "cli/ax.hpp"
#include "cli/console.hpp"
#include "cli/options.hpp"
#include "cli/process.hpp"
#include "cli/waits.hpp"
#include "companion/core/usage_label.hpp"
#include "platform/utf8.hpp"

namespace valtric::cli {
namespace {

using platform::Element;

constexpr std::string_view menuTitle = "Session";
constexpr std::string_view showItem = "Show Composer";
constexpr std::string_view hideItem = "Hide Composer";
constexpr std::string_view stopItem = "Stop Valtric";
constexpr std::string_view stopVoiceItem = "Stop Voice";
constexpr std::string_view stopAndHideItem = "Stop Valtric and Hide Composer";
constexpr std::string_view launcherTitle = "Valtric Launcher";

constexpr std::uint16_t typingKey = 0;
constexpr std::uint16_t returnKey = 36;
constexpr std::size_t chunkUnits = 24;

constexpr double rootTimeout = 1.0;

bool isEmpty(const std::optional<std::string>& text) { return text && text->empty(); }

Element asElement(std::optional<platform::AXValue> v) {
  auto* e = v ? std::get_if<Element>(&*v) : nullptr;
  return e ? *e : nullptr;
}

}  // namespace

Failure Session::coldComposer() {
  return Failure("Valtric needs keyboard focus. Use --keep-open without --no-activate if a focus switch is acceptable.",
                 exitCode::appUnavailable, "composer_focus");
}

Session::Session(platform::RunningApp val, platform::Desktop& desktop)
    : desktop_(desktop), val_(std::move(val)), root_(desktop_.accessibility().application(val_->processIdentifier())) {
  if (root_) root_->setMessagingTimeout(rootTimeout);
}

Element Session::item(std::string_view title) {
  const Element bar = asElement(attr(root_, "MenuBar"));
  if (!bar) return nullptr;
  Element menuItem;
  for (const auto& c : children(bar)) {
    if (str(c, "Title") == menuTitle) {
      menuItem = c;
      break;
    }
  }
  if (!menuItem) return nullptr;
  const auto menus = children(menuItem);
  if (menus.empty()) return nullptr;
  for (const auto& entry : children(menus.front())) {
    if (str(entry, "Title") == title && on(entry, "Enabled")) return entry;
  }
  return nullptr;
}

bool Session::idle() { return !offered(stopItem) && !offered(stopVoiceItem); }

Element Session::launcher() {
  auto windows = attr(root_, "Windows");
  const auto* list = windows ? std::get_if<platform::ElementList>(&*windows) : nullptr;
  if (!list) return nullptr;
  for (const auto& w : *list) {
    if (w && str(w, "Title") == launcherTitle) return w;
  }
  return nullptr;
}

Element Session::fieldIn(const Element& window) {
  if (!window) return nullptr;
  return find(window, 9, [](const Element& e) {
    return str(e, "Role") == "AXTextArea" && str(e, "Description") == "Instructions";
  });
}

Element Session::field() { return fieldIn(launcher()); }

bool Session::warm() {
  const Element window = launcher();
  if (!window) return false;
  if (!sameElement(window, asElement(attr(root_, "FocusedWindow")))) return false;
  return isEmpty(value(fieldIn(window)));
}

bool Session::pausedForUsage() {
  const Element window = launcher();
  if (!window) return false;
  return find(window, 6, [](const Element& e) {
           if (str(e, "Role") != "AXStaticText" || str(e, "Description") != "Usage") return false;
           const auto text = value(e);
           return text && companion::UsageLabel::isPaused(*text);
         }) != nullptr;
}

bool Session::press(std::string_view title) {
  const Element entry = item(title);
  return entry && entry->performAction("AXPress");
}

void Session::repairLauncher() {
  val_->hide();
  pauseFor(0.15);
  val_->unhide();
  pauseFor(0.15);
  val_->activate();
  waitFor(1.2, [&] { return field() != nullptr; });
}

void Session::refreshLauncher() {
  if (launcher() && idle() && offered(hideItem) && !field()) repairLauncher();
}

void Session::settleAfterLaunch() {
  const double repairAt = now() + 1.35;
  bool refreshed = false;
  bool switched = false;
  std::optional<double> stableSince;
  const bool settled = waitFor(12, WaitOptions{.every = 0.12}, [&] {
    if (!refreshed && now() >= repairAt && offered(hideItem)) {
      refreshed = true;
      if (launcher() && idle() && offered(hideItem) && !field()) repairLauncher();
    }
    if (!switched && offered(stopVoiceItem)) {
      switched = press(stopVoiceItem);
      if (switched) console().note("Switched the new Valtric session to text.");
    }
    const Element window = launcher();
    const bool shape = window ? offered(hideItem) && fieldIn(window) : offered(showItem);
    if (!shape || offered(stopItem) || offered(stopVoiceItem)) {
      stableSince.reset();
      return false;
    }
    if (!stableSince) {
      stableSince = now();
      return false;
    }
    return now() - *stableSince > 0.75;
  });
  checkInterrupt();
  if (!settled)
    throw Failure(
        "Finish sign-in and Valtric onboarding in VuveRUV. Grant Valtric screen recording and accessibility, then "
        "repeat --setup.",
        exitCode::appUnavailable, "onboarding");
  if (isEmpty(value(field()))) requested_ = true;
}

void Session::check() {
  opened_ = offered(showItem);
  if (offered(stopItem) || offered(stopVoiceItem) || offered(stopAndHideItem))
    throw Failure("Valtric is already in use. Finish the current session first.", exitCode::busy, "busy");
  if (opened_) {
    if (launcher()) throw Failure("Valtric is transitioning. Try again when idle.", exitCode::busy, "busy");
    return;
  }
  if (!offered(hideItem))
    throw Failure("Cannot find the Valtric Session menu. Check the app version and language.", exitCode::appUnavailable,
                  "app_unavailable");
  const Element window = launcher();
  if (window && isEmpty(value(fieldIn(window)))) return;
  throw Failure("Valtric has a draft or is changing state. Left it untouched.", exitCode::busy, "draft");
}

Element Session::openComposer() {
  checkInterrupt();
  if (offered(stopItem) || offered(stopVoiceItem) || offered(stopAndHideItem))
    throw Failure("Valtric is already in use.", exitCode::busy);
  if (opened_) {
    if (!press(showItem)) throw Failure("Could not open the composer.", exitCode::appUnavailable);
    requested_ = true;
  }
  bool switched = false;
  const bool ready = waitFor(6, WaitOptions{.every = 0.045}, [&] {
    if (requested_ && !switched && offered(stopVoiceItem)) {
      switched = press(stopVoiceItem);
      if (switched) console().note("Valtric opened in voice mode. Switching to text.");
    }
    const Element window = launcher();
    return window && fieldIn(window) && !offered(stopVoiceItem);
  });
  checkInterrupt();
  if (ready) {
    if (Element composer = field(); composer && isEmpty(value(composer))) {
      console().stage("Composer ready", "Preparing task");
      return composer;
    }
  }
  throw Failure("No empty text composer. Check Valtric setup, permissions and drafts.", exitCode::busy);
}

void Session::post(std::uint16_t code, const std::optional<std::u16string>& text) {
  auto& events = desktop_.events();
  auto down = events.keyboardEvent(code, true);
  auto up = events.keyboardEvent(code, false);
  if (!down || !up) throw Failure("Unable to create keyboard events.", exitCode::permission);
  const int pid = val_->processIdentifier();
  for (auto* event : {&*down, &*up}) {
    event->flags = 0;
    if (text) event->text = *text;
    events.postToProcess(pid, *event);
  }
}

void Session::key(std::uint16_t code, const std::optional<std::u16string>& text) {
  checkInterrupt();
  if (val_->isTerminated()) throw Failure("Valtric exited.", exitCode::appUnavailable);
  post(code, text);
}

bool Session::begin(const Element& composer, bool conservative, bool noActivate) {
  if (!isEmpty(value(composer))) return false;
  if (!on(composer, "Focused")) {
    if (noActivate) return false;
    val_->hide();
    pauseFor(conservative ? 0.42 : 0.045);
    waitFor(0.25, [&] { return !val_->isActive(); });
    if (conservative) {
      val_->unhide();
      pauseFor(0.3);
    }
    val_->activate();
    if (!waitFor(0.65, [&] { return val_->isActive(); })) return false;
    if (conservative) pauseFor(0.38);
  }
  const Element again = field();
  if (!again || !isEmpty(value(again))) return false;
  if (offered(stopVoiceItem)) return false;
  if (noActivate && !(warm() && on(again, "Focused"))) return false;
  key(typingKey, platform::utf16(prefix));
  return waitFor(0.5, [&] { return on(again, "Focused") && value(again) == prefix; });
}

void Session::typeInChunks(const Element& composer, std::string_view text) {
  const std::u16string units = platform::utf16(text);
  std::u16string chunk;
  for (std::size_t i = 0; i < units.size();) {
    // A scalar outside the Basic Multilingual Plane is one surrogate pair.
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                      units[i + 1] <= 0xDFFF;
    const std::size_t width = pair ? 2 : 1;
    if (!chunk.empty() && chunk.size() + width > chunkUnits) {
      if (!on(composer, "Focused")) throw Failure("Focus lost. Return withheld.", exitCode::localError);
      key(typingKey, chunk);
      chunk.clear();
    }
    chunk.append(units, i, width);
    i += width;
  }
  if (!chunk.empty() && on(composer, "Focused")) key(typingKey, chunk);
}

void Session::prepare(std::string_view instructions, bool preferWarm, bool noActivate) {
  checkTaskLength(instructions);
  if (noActivate && (opened_ || !warm())) throw coldComposer();
  const Element composer = openComposer();
  if (preferWarm && warm() && !on(composer, "Focused")) {
    composer->setAttribute("AXFocused", platform::axBoolean(true));
    waitFor(0.12, [&] { return on(composer, "Focused"); });
  }
  if (noActivate && !(warm() && on(composer, "Focused"))) throw coldComposer();
  prompt_ = std::string(prefix) + std::string(instructions);
  if (!begin(composer, false, noActivate)) {
    if (noActivate) throw coldComposer();
    checkInterrupt();
    const Element again = field();
    if (!again || !isEmpty(value(again)) || !idle()) throw Failure("Focus changed. No task submitted.", exitCode::busy);
    console().stage("Retrying on empty composer", "Restoring focus");
    if (!begin(again, true, false))
      throw Failure("No keyboard focus. Check Valtric and Accessibility.", exitCode::permission);
  }
  checkInterrupt();
  const Element draft = field();
  if (!draft || !on(draft, "Focused") || value(draft) != prefix)
    throw Failure("Unverified draft. Return withheld.", exitCode::localError);
  console().stage("Focus verified", "Preparing task");
  const bool inserted = draft->setAttribute("AXSelectedText", std::string(instructions));
  if (!inserted && value(draft) == prefix) typeInChunks(draft, instructions);
  if (!waitFor(0.75, [&] { return value(draft) == prompt_ && on(draft, "Focused"); }))
    throw Failure("The draft did not match the task. Return withheld.", exitCode::localError);
}

void Session::submit() {
  checkInterrupt();
  const Element draft = field();
  if (!draft || !on(draft, "Focused") || value(draft) != prompt_ || offered(stopVoiceItem))
    throw Failure("The draft or focus changed. Return withheld.", exitCode::localError);
  checkInterrupt();
  if (val_->isTerminated()) throw Failure("Valtric exited.", exitCode::appUnavailable);
  post(returnKey, std::nullopt);
  sent_ = true;
  setSubmitted(true);
  console().stage("Sent", "Valtric is working");
  confirmed_ = waitFor(2, WaitOptions{.every = 0.025, .cleanup = true}, [&] {
    if (isEmpty(value(draft))) return true;
    return isEmpty(value(field()));
  });
  if (!confirmed_)
    throw Failure("Submission unconfirmed. Inspect Valtric before retrying.", exitCode::unconfirmed, "unconfirmed");
  console().stage("Draft cleared", "Valtric is working");
}

void Session::finish(bool cancel) noexcept {
  try {
    undo(cancel);
  } catch (...) {
    // Clean-up never throws; what it could not undo stays as it is.
  }
}

void Session::undo(bool cancel) {
  if (val_->isTerminated()) return;
  if (!requested_ && !sent_ && prompt_.empty()) return;
  const WaitOptions cleanup{.every = 0.05, .cleanup = true};
  Element composer = field();
  if (!composer || offered(stopVoiceItem)) return;
  if (cancel && confirmed_ && isEmpty(value(composer))) {
    waitFor(1.45, cleanup, [&] { return offered(stopItem) || !launcher(); });
    const Element again = field();
    if (!again || !isEmpty(value(again))) return;
    if (offered(stopVoiceItem)) return;
    if (offered(stopItem) && press(stopItem)) {
      waitFor(1.3, cleanup, [&] {
        const Element current = field();
        return (current && value(current) == prompt_) || offered(hideItem);
      });
      pauseFor(0.15);
    }
  }
  composer = field();
  if (!composer || offered(stopVoiceItem)) return;
  if (cancel && !prompt_.empty() && value(composer) == prompt_ && (!sent_ || confirmed_)) {
    if (clearOwned(composer, prompt_)) pauseFor(0.15);
  }
  if (!isEmpty(value(composer))) {
    console().note("Valtric has a draft. Left it open for review.");
    return;
  }
  if (requested_) {
    if (!press(hideItem) && sent_ && offered(stopAndHideItem)) press(stopAndHideItem);
    if (!waitFor(2.5, WaitOptions{.every = 0.06, .cleanup = true}, [&] { return offered(showItem) && !launcher(); }))
      console().note("Valtric did not finish closing. Check its state.");
  }
}

}  // namespace valtric::cli
