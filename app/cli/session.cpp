/*
 * Drives one Valtric task from outside, reading its state from the accessibility tree and menu and
 * sending key events to its process. The order is check(), prepare(), submit() and then finish().
 * On the way the session records whether it must open the composer, whether it asked for it, the
 * exact prompt, and whether that was sent and confirmed. finish() relies on these records to undo
 * only what this run did. Each step reads the composer again, because the user or the app can
 * change it at any moment, and stops rather than touch a draft it does not recognise.
 */
#include "cli/session.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"
#include "base/waits.hpp"
#include "cli/ax.hpp"
#include "cli/console.hpp"
#include "cli/options.hpp"
#include "cli/usage_label.hpp"

namespace valtric::cli {
namespace {

using platform::Element;

// Titles are compared exactly, so an app running in another language looks like one without this
// menu; check() has an error for that case.
constexpr std::string_view menuTitle = "Session";
constexpr std::string_view showItem = "Show Composer";
constexpr std::string_view hideItem = "Hide Composer";
constexpr std::string_view stopItem = "Stop Valtric";
constexpr std::string_view stopVoiceItem = "Stop Voice";
constexpr std::string_view stopAndHideItem = "Stop Valtric and Hide Composer";
constexpr std::string_view launcherTitle = "Valtric Launcher";

// Key code for events that carry their characters in the event's text.
constexpr std::uint16_t typingKey = 0;
constexpr std::uint16_t returnKey = 36;
// Most UTF-16 units put into a single key event.
constexpr std::size_t chunkUnits = 24;

constexpr double rootTimeout = 1.0;

// A value that cannot be read is not empty. Callers therefore treat an unreadable field like a
// draft and leave it alone.
bool isEmpty(const std::optional<std::string>& text) { return text && text->empty(); }

// Gives null both for a missing attribute and for one that holds another type.
Element asElement(std::optional<platform::AXValue> v) {
  auto* e = v ? std::get_if<Element>(&*v) : nullptr;
  return e ? *e : nullptr;
}

}  // namespace

base::Failure Session::coldComposer() {
  return base::Failure(
      "Valtric needs keyboard focus. Use --keep-open without --no-activate if a focus switch is acceptable.",
      base::ExitCode::appUnavailable, "composer_focus");
}

// Members initialise in declaration order, so desktop_ and val_ must be declared before root_,
// which uses both. `val` has been moved from by then, hence val_ in the last initialiser.
Session::Session(platform::RunningApp val, platform::Desktop& desktop)
    : desktop_(desktop), val_(std::move(val)), root_(desktop_.accessibility().application(val_->processIdentifier())) {
  if (root_) root_->setMessagingTimeout(rootTimeout);
}

// Walks from the menu bar to the Session entry, its first menu and that menu's items. Null covers
// a missing bar, menu or entry and a disabled entry alike, so a result means that the command can
// be used now.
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

// Reads the menu only. A draft in the composer does not count as activity, so callers test the
// field separately.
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

// Ready for typing without a focus switch: the launcher is the app's focused window and its field
// reads as empty.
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
           return text && cli::UsageLabel::isPaused(*text);
         }) != nullptr;
}

// Looks the entry up afresh, so a command that has been disabled since the last look is not
// pressed. False means that it was unavailable or that the action failed.
bool Session::press(std::string_view title) {
  const Element entry = item(title);
  return entry && entry->performAction("AXPress");
}

// Brings the app to the front, so it takes the keyboard focus from the user. The wait's outcome is
// dropped; callers have to look for the field again.
void Session::repairLauncher() {
  val_->hide();
  base::pauseFor(0.15);
  val_->unhide();
  base::pauseFor(0.15);
  val_->activate();
  base::waitFor(1.2, [&] { return field() != nullptr; });
}

void Session::refreshLauncher() {
  // Repairs just one state: an idle app whose launcher window is there and can be hidden, but has
  // no text field.
  if (launcher() && idle() && offered(hideItem) && !field()) repairLauncher();
}

// Waits for the app to hold one usable state for more than 0.75 seconds. If that state appears at
// 3.0, is lost at 3.5 and returns at 4.0, it counts as settled only after 4.75.
void Session::settleAfterLaunch() {
  const double repairAt = base::now() + 1.35;
  bool refreshed = false;
  bool switched = false;
  std::optional<double> stableSince;
  const bool settled = base::waitFor(12, base::WaitOptions{.every = 0.12}, [&] {
    if (!refreshed && base::now() >= repairAt && offered(hideItem)) {
      // Set before the conditions are tested, so there is one repair attempt at most, even if
      // nothing needed repair at that moment.
      refreshed = true;
      if (launcher() && idle() && offered(hideItem) && !field()) repairLauncher();
    }
    if (!switched && offered(stopVoiceItem)) {
      // A failed press leaves `switched` false, so the next poll tries again; after a success it
      // is not repeated.
      switched = press(stopVoiceItem);
      if (switched) console().note("Switched the new Valtric session to text.");
    }
    const Element window = launcher();
    // Two shapes are acceptable: an open launcher with its field and the hide command, or no
    // launcher and the show command.
    const bool shape = window ? offered(hideItem) && fieldIn(window) : offered(showItem);
    if (!shape || offered(stopItem) || offered(stopVoiceItem)) {
      stableSince.reset();
      return false;
    }
    if (!stableSince) {
      stableSince = base::now();
      return false;
    }
    return base::now() - *stableSince > 0.75;
  });
  // Comes before the test of `settled`, so an interrupted wait is not reported as unfinished
  // onboarding.
  base::checkInterrupt();
  if (!settled)
    throw base::Failure(
        "Finish sign-in and Valtric onboarding in VuveRUV. Grant Valtric screen recording and accessibility, then "
        "repeat --setup.",
        base::ExitCode::appUnavailable, "onboarding");
  // An empty composer left open after launch counts as requested by this run, which lets undo()
  // hide it later.
  if (isEmpty(value(field()))) requested_ = true;
}

void Session::check() {
  // True when the composer is closed at this point and this run has to open it. openComposer() and
  // prepare() rely on it, so check() must run first.
  opened_ = offered(showItem);
  if (offered(stopItem) || offered(stopVoiceItem) || offered(stopAndHideItem))
    throw base::Failure("Valtric is already in use. Finish the current session first.", base::ExitCode::busy, "busy");
  if (opened_) {
    // The menu says that the composer is hidden while its window still exists, so the app is
    // between two states.
    if (launcher()) throw base::Failure("Valtric is transitioning. Try again when idle.", base::ExitCode::busy, "busy");
    return;
  }
  if (!offered(hideItem))
    throw base::Failure("Cannot find the Valtric Session menu. Check the app version and language.",
                        base::ExitCode::appUnavailable, "app_unavailable");
  const Element window = launcher();
  if (window && isEmpty(value(fieldIn(window)))) return;
  throw base::Failure("Valtric has a draft or is changing state. Left it untouched.", base::ExitCode::busy, "draft");
}

Element Session::openComposer() {
  base::checkInterrupt();
  // Asked again because a session may have started since check().
  if (offered(stopItem) || offered(stopVoiceItem) || offered(stopAndHideItem))
    throw base::Failure("Valtric is already in use.", base::ExitCode::busy);
  if (opened_) {
    if (!press(showItem)) throw base::Failure("Could not open the composer.", base::ExitCode::appUnavailable);
    // Set only after the press succeeded, so undo() does not hide a composer for a request that
    // failed.
    requested_ = true;
  }
  bool switched = false;
  const bool ready = base::waitFor(6, base::WaitOptions{.every = 0.045}, [&] {
    // Voice mode is stopped only if this run asked for the composer; otherwise it may belong to
    // the user, and the wait runs out instead.
    if (requested_ && !switched && offered(stopVoiceItem)) {
      switched = press(stopVoiceItem);
      if (switched) console().note("Valtric opened in voice mode. Switching to text.");
    }
    const Element window = launcher();
    return window && fieldIn(window) && !offered(stopVoiceItem);
  });
  base::checkInterrupt();
  if (ready) {
    // The wait does not look at the text, so a draft that appeared in the meantime is caught here.
    if (Element composer = field(); composer && isEmpty(value(composer))) {
      console().stage("Composer ready", "Preparing task");
      return composer;
    }
  }
  throw base::Failure("No empty text composer. Check Valtric setup, permissions and drafts.", base::ExitCode::busy);
}

void Session::post(std::uint16_t code, const std::optional<std::u16string>& text) {
  auto& events = desktop_.events();
  auto down = events.keyboardEvent(code, true);
  auto up = events.keyboardEvent(code, false);
  // Both events exist before either is posted, so a failure cannot leave a key pressed without its
  // release.
  if (!down || !up) throw base::Failure("Unable to create keyboard events.", base::ExitCode::permission);
  const int pid = val_->processIdentifier();
  for (auto* event : {&*down, &*up}) {
    // Clears modifiers, so that a key the user is holding cannot turn Return into a shortcut or a
    // line break.
    event->flags = 0;
    if (text) event->text = *text;
    events.postToProcess(pid, *event);
  }
}

// Tests for an interrupt and for the app's exit before each event, so long typing stops between
// chunks.
void Session::key(std::uint16_t code, const std::optional<std::u16string>& text) {
  base::checkInterrupt();
  if (val_->isTerminated()) throw base::Failure("Valtric exited.", base::ExitCode::appUnavailable);
  post(code, text);
}

// Gets the focus if needed, types the prefix and returns true only when the field holds exactly
// that. `conservative` is the slower second try, with an added unhide and longer pauses. With
// `noActivate` it returns false instead of bringing the app forward.
bool Session::begin(const Element& composer, bool conservative, bool noActivate) {
  if (!isEmpty(value(composer))) return false;
  if (!on(composer, "Focused")) {
    if (noActivate) return false;
    val_->hide();
    base::pauseFor(conservative ? 0.42 : 0.045);
    base::waitFor(0.25, [&] { return !val_->isActive(); });
    if (conservative) {
      val_->unhide();
      base::pauseFor(0.3);
    }
    val_->activate();
    if (!base::waitFor(0.65, [&] { return val_->isActive(); })) return false;
    if (conservative) base::pauseFor(0.38);
  }
  // Hiding and activating can replace the element, so the field is looked up again and must still
  // be empty.
  const Element again = field();
  if (!again || !isEmpty(value(again))) return false;
  if (offered(stopVoiceItem)) return false;
  if (noActivate && !(warm() && on(again, "Focused"))) return false;
  key(typingKey, base::utf16(prefix));
  return base::waitFor(0.5, [&] { return on(again, "Focused") && value(again) == prefix; });
}

void Session::typeInChunks(const Element& composer, std::string_view text) {
  const std::u16string units = base::utf16(text);
  std::u16string chunk;
  for (std::size_t i = 0; i < units.size();) {
    // A scalar outside the Basic Multilingual Plane is one surrogate pair.
    const bool pair = units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                      units[i + 1] <= 0xDFFF;
    const std::size_t width = pair ? 2 : 1;
    // Sends the chunk before it would exceed 24 units. With 23 units waiting and a surrogate pair
    // next, 25 is too many, so the 23 go out and the pair starts the next chunk whole.
    if (!chunk.empty() && chunk.size() + width > chunkUnits) {
      if (!on(composer, "Focused")) throw base::Failure("Focus lost. Return withheld.", base::ExitCode::localError);
      key(typingKey, chunk);
      chunk.clear();
    }
    chunk.append(units, i, width);
    i += width;
  }
  // Lost focus skips the last chunk without an error here; prepare() then finds that the draft
  // does not match and throws.
  if (!chunk.empty() && on(composer, "Focused")) key(typingKey, chunk);
}

void Session::prepare(std::string_view instructions, bool preferWarm, bool noActivate) {
  checkTaskLength(instructions);
  // Refuses before anything is touched: without activation the composer must already be open,
  // focused and empty.
  if (noActivate && (opened_ || !warm())) throw coldComposer();
  const Element composer = openComposer();
  if (preferWarm && warm() && !on(composer, "Focused")) {
    // Asks for focus inside the window that is already focused, which can spare begin() from
    // hiding and activating the app.
    composer->setAttribute("AXFocused", platform::axBoolean(true));
    base::waitFor(0.12, [&] { return on(composer, "Focused"); });
  }
  if (noActivate && !(warm() && on(composer, "Focused"))) throw coldComposer();
  // Recorded before typing starts, because undo() recognises the run's own draft by comparing it
  // with this text.
  prompt_ = std::string(prefix) + std::string(instructions);
  if (!begin(composer, false, noActivate)) {
    if (noActivate) throw coldComposer();
    base::checkInterrupt();
    const Element again = field();
    // Tries again only on an empty field in an idle app. Anything else may be the user's text or a
    // running session.
    if (!again || !isEmpty(value(again)) || !idle())
      throw base::Failure("Focus changed. No task submitted.", base::ExitCode::busy);
    console().stage("Retrying on empty composer", "Restoring focus");
    if (!begin(again, true, false))
      throw base::Failure("No keyboard focus. Check Valtric and Accessibility.", base::ExitCode::permission);
  }
  base::checkInterrupt();
  const Element draft = field();
  if (!draft || !on(draft, "Focused") || value(draft) != prefix)
    throw base::Failure("Unverified draft. Return withheld.", base::ExitCode::localError);
  console().stage("Focus verified", "Preparing task");
  // The caret stands after the prefix, so replacing the empty selection appends the instructions.
  const bool inserted = draft->setAttribute("AXSelectedText", std::string(instructions));
  // Typing is the fallback only while the draft is still the bare prefix; after a partial
  // insertion it would repeat text.
  if (!inserted && value(draft) == prefix) typeInChunks(draft, instructions);
  if (!base::waitFor(0.75, [&] { return value(draft) == prompt_ && on(draft, "Focused"); }))
    throw base::Failure("The draft did not match the task. Return withheld.", base::ExitCode::localError);
}

void Session::submit() {
  base::checkInterrupt();
  const Element draft = field();
  // Last test before Return: the field must hold the whole prompt and have the focus, or text
  // changed by the user could be sent.
  if (!draft || !on(draft, "Focused") || value(draft) != prompt_ || offered(stopVoiceItem))
    throw base::Failure("The draft or focus changed. Return withheld.", base::ExitCode::localError);
  base::checkInterrupt();
  if (val_->isTerminated()) throw base::Failure("Valtric exited.", base::ExitCode::appUnavailable);
  post(returnKey, std::nullopt);
  // Set right after Return, before confirmation, so that undo() knows about the sending even if
  // the wait below fails.
  sent_ = true;
  base::setSubmitted(true);
  console().stage("Sent", "Valtric is working");
  confirmed_ = base::waitFor(2, base::WaitOptions{.every = 0.025, .cleanup = true}, [&] {
    // An emptied field confirms the sending. The old element is read first, then a freshly found
    // one in case the app replaced it.
    if (isEmpty(value(draft))) return true;
    return isEmpty(value(field()));
  });
  if (!confirmed_)
    throw base::Failure("Submission unconfirmed. Inspect Valtric before retrying.", base::ExitCode::unconfirmed,
                        "unconfirmed");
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
  // This run neither asked for the composer nor wrote or sent anything, so there is nothing to
  // undo.
  if (!requested_ && !sent_ && prompt_.empty()) return;
  const base::WaitOptions cleanup{.every = 0.05, .cleanup = true};
  Element composer = field();
  if (!composer || offered(stopVoiceItem)) return;
  if (cancel && confirmed_ && isEmpty(value(composer))) {
    // The stop command can appear a little after sending, so it gets up to 1.45 seconds unless the
    // launcher disappears first.
    base::waitFor(1.45, cleanup, [&] { return offered(stopItem) || !launcher(); });
    const Element again = field();
    if (!again || !isEmpty(value(again))) return;
    if (offered(stopVoiceItem)) return;
    if (offered(stopItem) && press(stopItem)) {
      base::waitFor(1.3, cleanup, [&] {
        const Element current = field();
        // Stopping may put the prompt back into the field, where the step below can clear it.
        return (current && value(current) == prompt_) || offered(hideItem);
      });
      base::pauseFor(0.15);
    }
  }
  composer = field();
  if (!composer || offered(stopVoiceItem)) return;
  // Clears only text that equals the prompt exactly. A prompt that was sent but not confirmed
  // stays, since its state is unknown.
  if (cancel && !prompt_.empty() && value(composer) == prompt_ && (!sent_ || confirmed_)) {
    if (clearOwned(composer, prompt_)) base::pauseFor(0.15);
  }
  // True for an unreadable field too, so the composer is left open in that case as well.
  if (!isEmpty(value(composer))) {
    console().note("Valtric has a draft. Left it open for review.");
    return;
  }
  if (requested_) {
    // The command that also stops Valtric is used only if hiding failed and this run sent a task.
    if (!press(hideItem) && sent_ && offered(stopAndHideItem)) press(stopAndHideItem);
    if (!base::waitFor(2.5, base::WaitOptions{.every = 0.06, .cleanup = true},
                       [&] { return offered(showItem) && !launcher(); }))
      console().note("Valtric did not finish closing. Check its state.");
  }
}

}  // namespace valtric::cli
