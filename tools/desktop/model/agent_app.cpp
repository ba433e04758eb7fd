/*
 * Simulates an agent app as a tree of accessibility nodes backed by plain state fields. The
 * constructor schedules the launch, which builds the menu and then, if scripted, the launcher
 * window with its composer. Text, selection, focus and menu availability are not stored in the
 * nodes: read() works them out from the fields, while write(), receive() and menu presses change
 * them. Many effects run later through the desktop's scheduler, so the delayed steps check the
 * state again when they run. A submitted prompt travels from receive() through returnPressed() to
 * startTask() and the onTask callback.
 */
#include "desktop/model/agent_app.hpp"

#include <algorithm>

namespace tools::desktop {
namespace {

constexpr std::uint16_t returnKey = 36;

}  // namespace

AgentApp::AgentApp(SimulatedDesktop& desktop, std::string bundleID, double launchTime)
    : SimApp(desktop, std::move(bundleID)) {
  // The callback holds a plain pointer to this app, so the object must still exist when it runs.
  // Launching late also leaves the creator time to set the public fields.
  desktop.schedule(launchTime, [this] { launched(); });
}

void AgentApp::launched() {
  // The app may have been quit before its launch time came. Voice mode is set directly below, so
  // starting in voice does not call onVoice.
  if (terminated()) return;
  finishLaunching();
  buildMenu();
  if (startsInVoice) voice_ = true;
  if (opensComposer) showLauncher();
}

void AgentApp::buildMenu() {
  auto bar = root()->add(Node::make("AXMenuBar"));
  for (const char* title : {"Apple", "Valtric", "Edit"})
    bar->add(Node::make("AXMenuBarItem", {{"AXTitle", std::string(title)}}));
  if (hasSessionMenu) {
    auto item = bar->add(Node::make("AXMenuBarItem", {{"AXTitle", menuTitle}}));
    auto menu = item->add(Node::make("AXMenu"));
    for (const char* title : {showItem, hideItem, stopItem, startVoiceItem, stopVoiceItem, stopAndHideItem}) {
      auto entry = menu->add(Node::make("AXMenuItem", {{"AXTitle", std::string(title)}}));
      entry->actions = {"AXPress", "AXCancel"};
      const std::string name = title;
      entry->press = [this, name] { return pressItem(name); };
      // Entries are kept with their titles so that read() can work out AXEnabled for each one.
      // Items stay in the menu for good; only their availability changes.
      items_.emplace_back(entry, name);
    }
  }
  bar->add(Node::make("AXMenuBarItem", {{"AXTitle", std::string("Window")}}));
}

// The single rule for both AXEnabled and pressItem(), so an item shown as disabled also refuses a
// press. With a task running and the launcher hidden, "Show Composer" and "Stop Valtric" are
// offered, but the combined stop-and-hide item is not, as it needs both.
bool AgentApp::offered(const std::string& title) const {
  if (!finishedLaunching() || !hasSessionMenu) return false;
  if (title == showItem) return !launcher_;
  if (title == hideItem) return launcher_ != nullptr;
  if (title == stopItem) return running_;
  if (title == startVoiceItem) return !voice_;
  if (title == stopVoiceItem) return voice_;
  if (title == stopAndHideItem) return running_ && launcher_;
  return false;
}

std::string AgentApp::draft() const { return utf8(text_); }

// Positions count UTF-16 units, so an emoji outside the basic plane takes two. The selection
// collapses to a caret after the last unit, which keeps it inside the new text.
void AgentApp::setDraft(const std::string& text) {
  text_ = utf16(text);
  selection_ = TextRange{static_cast<std::int64_t>(text_.size()), 0};
}

void AgentApp::startTask() {
  running_ = true;
  // The number ties the scheduled end to this task. If task 1 is finished early the counter goes
  // to 2 and the next task gets 3, so the old callback, still holding 1, cannot end it. A negative
  // duration schedules no end.
  const int generation = ++generation_;
  if (taskDuration >= 0) desktop().schedule(taskDuration, [this, generation] { endTask(generation); });
}

void AgentApp::finishTask() {
  running_ = false;
  ++generation_;
}

// Makes the pending end stale without clearing running_, so the task lasts until finishTask() or a
// stop item.
void AgentApp::holdTask() { ++generation_; }

void AgentApp::endTask(int generation) {
  if (generation == generation_) running_ = false;
}

void AgentApp::showLauncher() {
  // Two presses of the show item within showDelay schedule two calls; the second finds the
  // launcher there and does nothing.
  if (launcher_ || terminated()) return;
  buildLauncher();
  key_ = true;
  focused_ = takesFocus && (focusOnShow || active());
  if (voiceOnShow) voice_ = true;
}

void AgentApp::hideLauncher() {
  if (!launcher_) return;
  // Closed while the pointer is still set, then all pointers into the window are dropped, so
  // isComposer() matches nothing. The text and selection stay, so a draft is back when the
  // launcher is next shown.
  close(launcher_);
  launcher_ = composerParent_ = composer_ = usageLabel_ = nullptr;
  focused_ = key_ = false;
}

void AgentApp::buildLauncher() {
  launcher_ = root()->add(Node::make(
      "AXWindow",
      {{"AXTitle", std::string(launcherTitle)}, {"AXPosition", Point{400, 600}}, {"AXSize", Size{640, 180}}}));
  auto header = launcher_->add(Node::make("AXGroup"));
  usageLabel_ = header->add(Node::make("AXStaticText", {{"AXDescription", std::string("Usage")}}));
  header->add(Node::make("AXTextField", {{"AXDescription", std::string("Search")}}));
  NodePtr parent = launcher_;
  // Starts at 1 because the composer itself is the last level: a depth of 3 adds two groups, and a
  // depth of 1 puts it directly in the window.
  for (int level = 1; level < composerDepth; ++level) parent = parent->add(Node::make("AXGroup"));
  composerParent_ = parent;
  if (composerConcealed) {
    // Only a hide that happens after this window was built may reveal the composer.
    hiddenSinceConcealed_ = false;
  } else {
    exposeComposer();
  }
}

void AgentApp::exposeComposer() {
  // Does nothing without a launcher or when the composer is already there, so there is never a
  // second one. Clearing composerConcealed below means later launchers show it at once.
  if (!composerParent_ || composer_) return;
  composer_ = composerParent_->add(Node::make(
      "AXTextArea",
      {{"AXDescription", std::string("Instructions")}, {"AXPosition", Point{420, 660}}, {"AXSize", Size{600, 60}}}));
  composerConcealed = false;
}

void AgentApp::activated() {
  if (!launcher_) return;
  key_ = true;
  if (takesFocus) focused_ = true;
  // Needs the hide first and the activation second; hiddenChanged() records the hide, and showing
  // the app again does not erase it.
  if (composerConcealed && hiddenSinceConcealed_) exposeComposer();
}

void AgentApp::hiddenChanged() {
  if (hidden()) hiddenSinceConcealed_ = true;
}

void AgentApp::switchVoice(bool on) {
  voice_ = on;
  if (onVoice) onVoice(*this, on);
}

bool AgentApp::pressItem(const std::string& title) {
  // Availability is judged at the press, not when the delayed action runs. True means the press
  // was accepted, not that anything will follow: a negative delay still returns true.
  if (!offered(title)) return false;
  auto& d = desktop();
  if (title == showItem) {
    if (showDelay >= 0) d.schedule(showDelay, [this] { showLauncher(); });
  } else if (title == hideItem) {
    if (hideDelay >= 0) d.schedule(hideDelay, [this] { hideLauncher(); });
  } else if (title == startVoiceItem) {
    if (voiceStartDelay >= 0) d.schedule(voiceStartDelay, [this] { switchVoice(true); });
  } else if (title == stopVoiceItem) {
    d.schedule(voiceStopDelay, [this] { switchVoice(false); });
  } else {
    // Both stop items land here. The task stops at once and its scheduled end goes stale, while
    // hiding waits for hideDelay.
    running_ = false;
    ++generation_;
    ++stops;
    // The prompt returns only to an empty composer, so text typed since it was sent is not
    // overwritten.
    if (restoresDraftOnStop && launcher_ && text_.empty()) setDraft(lastPrompt_);
    if (title == stopAndHideItem && hideDelay >= 0) d.schedule(hideDelay, [this] { hideLauncher(); });
  }
  return true;
}

std::optional<NodeValue> AgentApp::read(Node& node, const std::string& name) {
  if (isComposer(node)) {
    if (name == "AXValue") return utf8(text_);
    if (name == "AXFocused") return focused_ ? 1.0 : 0.0;
    if (name == "AXSelectedTextRange") return selection_;
    if (name == "AXNumberOfCharacters") return static_cast<double>(text_.size());
    // substr() throws when the start lies beyond the text. That cannot happen as long as every
    // change to text_ also updates selection_, as each one here does.
    if (name == "AXSelectedText")
      return utf8(std::u16string_view(text_).substr(static_cast<std::size_t>(selection_.location),
                                                    static_cast<std::size_t>(selection_.length)));
  }
  if (usageLabel_ && &node == usageLabel_.get() && name == "AXValue") return usage;
  if (name == "AXEnabled") {
    for (const auto& [entry, title] : items_)
      if (entry.get() == &node) return offered(title) ? 1.0 : 0.0;
  }
  return SimApp::read(node, name);
}

bool AgentApp::write(Node& node, const std::string& name, const NodeValue& value) {
  if (!isComposer(node)) return false;
  const auto size = static_cast<std::int64_t>(text_.size());
  if (name == "AXFocused") {
    const auto* b = std::get_if<double>(&value);
    if (!b || !takesFocus) return false;
    focused_ = *b != 0;
    if (focused_) key_ = true;
    return true;
  }
  if (name == "AXSelectedTextRange") {
    const auto* r = std::get_if<TextRange>(&value);
    if (!r || r->location < 0 || r->length < 0) return false;
    // Clamps to the text instead of refusing: with 5 units, {3, 10} becomes {3, 2} and {9, 4}
    // becomes {5, 0}.
    const auto location = std::min(r->location, size);
    selection_ = TextRange{location, std::min(r->length, size - location)};
    return true;
  }
  if (name == "AXSelectedText") {
    const auto* s = std::get_if<std::string>(&value);
    if (!s || !takesSelectedText) return false;
    const std::u16string insert = utf16(*s);
    // Replaces the selection and leaves the caret after the insertion. With "abcdef" and {2, 3}
    // selected, inserting "XY" gives "abXYf" and a caret at 4; an empty string deletes the
    // selection.
    text_.replace(static_cast<std::size_t>(selection_.location), static_cast<std::size_t>(selection_.length), insert);
    selection_ = TextRange{selection_.location + static_cast<std::int64_t>(insert.size()), 0};
    return true;
  }
  if (name == "AXValue") {
    const auto* s = std::get_if<std::string>(&value);
    if (!s) return false;
    setDraft(*s);
    return true;
  }
  return false;
}

void AgentApp::receive(const KeyEvent& event) {
  if (!event.keyDown) return;
  // Recorded and counted before the focus check, so keys that never reach the composer count as
  // well. The key that triggers a quit is recorded but not typed.
  typed.push_back(event.text);
  ++keys_;
  if (quitAfterKeys > 0 && keys_ >= quitAfterKeys) {
    quit();
    return;
  }
  if (!launcher_ || !composer_ || !focused_) return;
  // Return counts only without text; the same key code with text attached is typed like any other.
  if (event.keyCode == returnKey && event.text.empty()) {
    returnPressed();
  } else if (!event.text.empty()) {
    text_.replace(static_cast<std::size_t>(selection_.location), static_cast<std::size_t>(selection_.length),
                  event.text);
    selection_ = TextRange{selection_.location + static_cast<std::int64_t>(event.text.size()), 0};
  }
  // Runs after the key has taken effect: with a limit of 3 the third character still lands. The
  // count never falls, so a composer focused again takes one more key and loses focus again.
  if (loseFocusAfterKeys > 0 && keys_ >= loseFocusAfterKeys) focused_ = false;
}

void AgentApp::returnPressed() {
  if (text_.empty() || running_) return;
  const std::string prompt = utf8(text_);
  submissions.push_back(prompt);
  lastPrompt_ = prompt;
  // The prompt already counts as submitted here, but with a negative delay the text stays and no
  // task starts.
  if (clearDelay < 0) return;
  desktop().schedule(clearDelay, [this, prompt] {
    // Text edited during the delay is kept and starts no task. A second Return within the delay
    // adds a submission, but its callback finds the text cleared and stops here.
    if (terminated() || !launcher_ || utf8(text_) != prompt) return;
    text_.clear();
    selection_ = TextRange{};
    // Started before the callback, so that onTask can call finishTask() or holdTask() on this very
    // task.
    startTask();
    if (onTask) onTask(*this, prompt);
  });
}

}  // namespace tools::desktop
