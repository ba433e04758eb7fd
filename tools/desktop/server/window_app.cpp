/*
 * Keeps a table of global hot keys and models one process's windows as trees of accessibility
 * nodes. Each window's record holds its node, the layout order, the hidden names and the text of
 * its editors, tied together by item name. Accessibility requests are traced from a node back to
 * its window and item by locate, then go through the same setText, insertText and orderFront that
 * the owner calls, so both report the same events through onEvent. Editor text is held as UTF-16,
 * so selections and character counts are in UTF-16 units, while callers pass and receive UTF-8.
 */
#include "desktop/server/window_app.hpp"

#include <algorithm>

namespace tools::desktop {
namespace {

constexpr std::uint16_t returnKey = 36;
constexpr std::uint16_t escapeKey = 53;

}  // namespace

std::optional<HotKeyBoard::Id> HotKeyBoard::add(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                                std::uint32_t hotKeyID, bool exclusive,
                                                std::function<void(std::uint32_t, std::uint32_t)> fire) {
  for (const auto& e : entries_) {
    // Plain holders can share a combination; one exclusive side, old or new, is enough to refuse.
    // The refusal comes before next_ moves, so it uses up no id.
    if (e.keyCode == keyCode && e.modifiers == modifiers && (e.exclusive || exclusive)) return std::nullopt;
  }
  const Id id = next_++;
  entries_.push_back(Entry{id, keyCode, modifiers, signature, hotKeyID, exclusive, std::move(fire)});
  return id;
}

void HotKeyBoard::remove(Id id) {
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
}

void HotKeyBoard::reserve(std::uint32_t keyCode, std::uint32_t modifiers) {
  // The empty fire lets press report the combination as held without calling anybody. There is no
  // conflict check here, so the entry can land on top of earlier holders and, being newer, keeps
  // them from hearing the key.
  entries_.push_back(Entry{next_++, keyCode, modifiers, 0, 0, true, {}});
}

bool HotKeyBoard::press(std::uint32_t keyCode, std::uint32_t modifiers) {
  ++presses;
  // Entries stand in order of registration, so walking backwards meets the newest holder first,
  // and the return after the first match leaves older holders out.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->keyCode != keyCode || it->modifiers != modifiers) continue;
    if (it->fire) {
      // Called through a copy, because the callback may add or remove hot keys, which can move or
      // destroy the entry it is stored in while it still runs.
      auto fire = it->fire;
      fire(it->signature, it->hotKeyID);
    }
    return true;
  }
  return false;
}

WindowApp::WindowApp(SimulatedDesktop& desktop, std::string bundleID) : SimApp(desktop, std::move(bundleID)) {
  finishLaunching();
}

WindowApp::WindowID WindowApp::create(const WindowSpec& layout) {
  // Ids only grow, so an id kept after destroy finds nothing rather than a newer window.
  const WindowID id = next_++;
  Shown shown;
  shown.frame = Rect{0, 0, layout.size.width, layout.size.height};
  shown.node =
      own(Node::make("AXWindow", {{"AXTitle", layout.title}, {"AXPosition", Point{0, 0}}, {"AXSize", layout.size}}));
  for (const auto& item : layout.items) {
    auto node = Node::make(item.role, {{"AXPosition", Point{item.frame.x, item.frame.y}},
                                       {"AXSize", Size{item.frame.width, item.frame.height}}});
    if (!item.title.empty()) node->attributes["AXTitle"] = item.title;
    if (!item.description.empty()) node->attributes["AXDescription"] = item.description;
    if (item.role == "AXButton") {
      node->actions = {"AXPress"};
      node->attributes["AXEnabled"] = 1.0;
    }
    // An editor's text lives in editors, not in the node's AXValue attribute; read answers from
    // there, so there is no second copy to keep in step. The first text area becomes the default
    // focus, which orderFront keeps when it is given no focus name.
    if (item.role == "AXTextArea") {
      shown.editors[item.name] = Editor{utf16(item.value), TextRange{}};
      if (shown.focus.empty()) shown.focus = item.name;
    } else if (!item.value.empty()) {
      node->attributes["AXValue"] = item.value;
    }
    shown.node->add(node);
    // The name is the key to the item, its editor and its place in order, so names have to be
    // unique within a window.
    shown.items[item.name] = node;
    shown.order.push_back(item.name);
  }
  // The window starts out neither visible nor key; orderFront changes that.
  windows_[id] = std::move(shown);
  return id;
}

void WindowApp::destroy(WindowID id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  it->second.node->kill();
  // Cleared directly rather than through makeKey, so the owner hears no resignedKey for a window
  // it destroys. key_ must not outlive the record, since receive looks it up with at().
  if (key_ == id) key_.reset();
  windows_.erase(it);
}

std::optional<Rect> WindowApp::frame(WindowID id) const {
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second.frame;
}

void WindowApp::setFrame(WindowID id, const Rect& frame) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  // The frame is kept twice, for frame() and for accessibility readers, so both copies change
  // together. Item nodes keep the positions the layout gave them.
  it->second.frame = frame;
  it->second.node->attributes["AXSize"] = Size{frame.width, frame.height};
  it->second.node->attributes["AXPosition"] = Point{frame.x, frame.y};
}

void WindowApp::orderFront(WindowID id, bool key, const std::string& focus) {
  auto it = windows_.find(id);
  if (it == windows_.end() || terminated()) return;
  it->second.visible = true;
  if (!key) return;
  // Set before makeKey, so a listener handling becameKey already finds the new focus in place.
  // Both calls below are needed, since isKey asks for an active application as well as a matching
  // key_.
  if (!focus.empty()) it->second.focus = focus;
  activate();
  makeKey(id);
}

void WindowApp::orderOut(WindowID id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  it->second.visible = false;
  // No other window takes over as key. The record keeps its text, selection and focus, so a later
  // orderFront brings the window back as it was.
  if (key_ == id) makeKey(std::nullopt);
}

bool WindowApp::isKey(WindowID id) const { return active() && key_ == id; }

bool WindowApp::isShown(WindowID id) const {
  auto it = windows_.find(id);
  return it != windows_.end() && it->second.visible;
}

std::optional<std::string> WindowApp::text(WindowID id, const std::string& item) const {
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  auto editor = it->second.editors.find(item);
  if (editor == it->second.editors.end()) return std::nullopt;
  return utf8(editor->second.text);
}

bool WindowApp::setText(WindowID id, const std::string& item, const std::string& text) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return false;
  auto editor = it->second.editors.find(item);
  if (editor == it->second.editors.end()) return false;
  editor->second.text = utf16(text);
  // The cursor goes behind the last unit: after "abc" the selection is {3, 0}, so an insertText
  // that follows appends.
  editor->second.selection = TextRange{static_cast<std::int64_t>(editor->second.text.size()), 0};
  changed(id, item);
  return true;
}

bool WindowApp::insertText(WindowID id, const std::string& item, const std::string& text) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return false;
  auto editor = it->second.editors.find(item);
  if (editor == it->second.editors.end()) return false;
  auto& e = editor->second;
  const std::u16string insert = utf16(text);
  const auto size = static_cast<std::int64_t>(e.text.size());
  // The selection is cut to the text before use. With 5 units and a selection of {3, 10}, at is 3
  // and length is 2, so the last two units are replaced; inserting "xy" then leaves the cursor at
  // 5. An empty selection makes this a plain insertion.
  const auto at = std::clamp<std::int64_t>(e.selection.location, 0, size);
  const auto length = std::clamp<std::int64_t>(e.selection.length, 0, size - at);
  e.text.replace(static_cast<std::size_t>(at), static_cast<std::size_t>(length), insert);
  e.selection = TextRange{at + static_cast<std::int64_t>(insert.size()), 0};
  changed(id, item);
  return true;
}

void WindowApp::setHidden(WindowID id, const std::string& item, bool hidden) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.items.contains(item)) return;
  auto& shown = it->second;
  if (hidden) {
    shown.hidden.insert(item);
  } else {
    shown.hidden.erase(item);
  }
  // The children are rebuilt from order, so an item shown again returns to its old place instead
  // of the end. Hidden items stay in items and editors, so their text can still be read and set.
  shown.node->children.clear();
  for (const auto& name : shown.order)
    if (!shown.hidden.contains(name)) shown.node->children.push_back(shown.items.at(name));
}

// Matches by address, not by content. Window nodes are not among the items, so they give nullopt:
// read then falls back to SimApp, while write and perform refuse.
std::optional<WindowApp::Found> WindowApp::locate(const Node& node) const {
  for (const auto& [id, shown] : windows_) {
    for (const auto& [name, item] : shown.items) {
      if (item.get() == &node) return Found{id, name};
    }
  }
  return std::nullopt;
}

std::optional<NodeValue> WindowApp::read(Node& node, const std::string& name) {
  if (auto found = locate(node)) {
    const auto& shown = windows_.at(found->window);
    auto editor = shown.editors.find(found->item);
    // These four attributes are worked out at each request from the editor's state; other names,
    // and items without an editor, go to the base class.
    if (editor != shown.editors.end()) {
      const auto& e = editor->second;
      if (name == "AXValue") return utf8(e.text);
      if (name == "AXFocused") return isKey(found->window) && shown.focus == found->item ? 1.0 : 0.0;
      if (name == "AXSelectedTextRange") return e.selection;
      if (name == "AXNumberOfCharacters") return static_cast<double>(e.text.size());
    }
  }
  return SimApp::read(node, name);
}

bool WindowApp::write(Node& node, const std::string& name, const NodeValue& value) {
  auto found = locate(node);
  if (!found) return false;
  auto& shown = windows_.at(found->window);
  if (!shown.editors.contains(found->item)) return false;
  if (name == "AXValue" || name == "AXSelectedText") {
    const auto* s = std::get_if<std::string>(&value);
    if (!s) return false;
    // AXValue replaces the whole text, while AXSelectedText replaces just the selection, as typing
    // does. Either way the owner hears textChanged.
    return name == "AXValue" ? setText(found->window, found->item, *s) : insertText(found->window, found->item, *s);
  }
  if (name == "AXFocused") {
    const auto* b = std::get_if<double>(&value);
    // Focus can be given but not taken away: writing 0 is refused. Giving it also shows the
    // window, activates the application and makes the window key.
    if (!b || *b == 0) return false;
    shown.focus = found->item;
    orderFront(found->window, true, found->item);
    return true;
  }
  if (name == "AXSelectedTextRange") {
    const auto* r = std::get_if<TextRange>(&value);
    auto& e = shown.editors.at(found->item);
    const auto size = static_cast<std::int64_t>(e.text.size());
    // Negative values are refused, but ones past the end are cut back: with 5 units, {4, 10}
    // becomes {4, 1} and {9, 2} becomes {5, 0}. Moving the selection emits no event.
    if (!r || r->location < 0 || r->length < 0) return false;
    const auto at = std::min(r->location, size);
    e.selection = TextRange{at, std::min(r->length, size - at)};
    return true;
  }
  return false;
}

bool WindowApp::perform(Node& node, const std::string& action) {
  auto found = locate(node);
  if (!found || action != "AXPress" || node.role != "AXButton") return false;
  // A press changes nothing here; what the button does is up to the listener behind onEvent.
  emit(found->window, WindowEvent{WindowEvent::Kind::pressed, found->item, {}, 0});
  return true;
}

void WindowApp::receive(const KeyEvent& event) {
  if (!event.keyDown || !key_ || !active()) return;
  const WindowID id = *key_;
  auto& shown = windows_.at(id);
  // orderFront stores any focus name it is given, so the focus may name something that is not an
  // editor; keys are then dropped.
  if (!shown.editors.contains(shown.focus)) return;
  // Return and Escape count as commands only when the event carries no text, and they leave the
  // editor's text alone. An event with text is inserted whatever its key code, replacing the
  // selection.
  if (event.keyCode == returnKey && event.text.empty()) {
    emit(id, WindowEvent{WindowEvent::Kind::command, shown.focus, "insertNewline:", event.flags});
  } else if (event.keyCode == escapeKey && event.text.empty()) {
    emit(id, WindowEvent{WindowEvent::Kind::command, shown.focus, "cancelOperation:", event.flags});
  } else if (!event.text.empty()) {
    insertText(id, shown.focus, utf8(event.text));
  }
}

std::vector<NodePtr> WindowApp::windows() {
  std::vector<NodePtr> list;
  for (const auto& [id, shown] : windows_) {
    // The list follows the map's ids, which is the order of creation, not of coming to the front.
    if (shown.visible) list.push_back(shown.node);
  }
  return list;
}

NodePtr WindowApp::focusedWindow() {
  if (!key_) return nullptr;
  auto it = windows_.find(*key_);
  // Unlike isKey, this does not ask whether the application is active.
  return it != windows_.end() && it->second.visible ? it->second.node : nullptr;
}

void WindowApp::terminating() {
  // The nodes are killed before the records go, because others may still hold pointers to them. No
  // events are emitted on this path.
  for (auto& [id, shown] : windows_) shown.node->kill();
  windows_.clear();
  key_.reset();
}

void WindowApp::emit(WindowID id, WindowEvent event) {
  if (onEvent) onEvent(id, event);
}

void WindowApp::makeKey(std::optional<WindowID> id) {
  // Making the same window key again emits nothing. On a real change key_ still names the old
  // window while resignedKey is handled and already names the new one during becameKey.
  if (key_ == id) return;
  if (key_) emit(*key_, WindowEvent{WindowEvent::Kind::resignedKey, {}, {}, 0});
  key_ = id;
  if (key_) emit(*key_, WindowEvent{WindowEvent::Kind::becameKey, {}, {}, 0});
}

void WindowApp::changed(WindowID id, const std::string& item) {
  emit(id, WindowEvent{WindowEvent::Kind::textChanged, item, {}, 0});
}

}  // namespace tools::desktop
