// The wire form of the stand-in desktop: one JSON object per line each way
// over a Unix socket in the user's runtime folder. Each request names its
// operation in "op" and gets one reply line: {"ok": value} or {"error": text}.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/accessibility.hpp"
#include "platform/code_signature.hpp"
#include "platform/events.hpp"
#include "platform/session_permissions.hpp"
#include "platform/window_host.hpp"

namespace valtric::platform::protocol {

inline constexpr std::size_t maxLine = 4u << 20;  // bytes of one line
inline constexpr int maxDepth = 16;               // nesting of one message
inline constexpr int version = 1;

// "valtric-desktop.sock" in the runtime folder.
std::filesystem::path socketPath();

// One message; none when it is not a JSON object, nested too deep or too long.
std::optional<nlohmann::json> parse(std::string_view line);

// Collects bytes read from a socket and hands out whole lines.
class LineBuffer {
 public:
  void append(const char* data, std::size_t size);
  // The next whole line without its line feed.
  std::optional<std::string> next();
  // A line grew past `maxLine`: the peer is broken.
  bool overflowed() const { return overflowed_; }

 private:
  std::string data_;
  std::size_t scanned_ = 0;
  bool overflowed_ = false;
};

using ElementID = std::uint64_t;

nlohmann::json encode(const AXValue& value, const std::function<ElementID(const Element&)>& idOf);
// None when the value is malformed or names an element that does not resolve.
std::optional<AXValue> decode(const nlohmann::json& value, const std::function<Element(ElementID)>& element);

nlohmann::json encode(const Rect& rect);
std::optional<Rect> decodeRect(const nlohmann::json& value);
nlohmann::json encode(const Point& point);
std::optional<Point> decodePoint(const nlohmann::json& value);
nlohmann::json encode(const WindowSpec& layout);
std::optional<WindowSpec> decodeSpec(const nlohmann::json& value);

// The name in "op" of each request.
namespace op {
inline constexpr const char* hello = "hello";
inline constexpr const char* session = "session";
inline constexpr const char* trusted = "trusted";
inline constexpr const char* mayPost = "mayPost";
inline constexpr const char* requestPost = "requestPost";
inline constexpr const char* application = "application";
inline constexpr const char* systemWide = "systemWide";
inline constexpr const char* attribute = "attribute";
inline constexpr const char* setAttribute = "setAttribute";
inline constexpr const char* actions = "actions";
inline constexpr const char* perform = "perform";
inline constexpr const char* pid = "pid";
inline constexpr const char* timeout = "timeout";
inline constexpr const char* hit = "hit";
inline constexpr const char* same = "same";
inline constexpr const char* running = "running";
inline constexpr const char* frontmost = "frontmost";
inline constexpr const char* appState = "appState";
inline constexpr const char* appURL = "appURL";
inline constexpr const char* open = "open";
inline constexpr const char* openState = "openState";
inline constexpr const char* compile = "compile";
inline constexpr const char* checkRunning = "checkRunning";
inline constexpr const char* checkBundle = "checkBundle";
inline constexpr const char* keyEvent = "keyEvent";
inline constexpr const char* mouseEvent = "mouseEvent";
inline constexpr const char* postKey = "postKey";
inline constexpr const char* postMouse = "postMouse";
inline constexpr const char* screens = "screens";
inline constexpr const char* mouse = "mouse";
inline constexpr const char* accessory = "accessory";
inline constexpr const char* window = "window";
inline constexpr const char* frame = "frame";
inline constexpr const char* setFrame = "setFrame";
inline constexpr const char* front = "front";
inline constexpr const char* out = "out";
inline constexpr const char* isKey = "isKey";
inline constexpr const char* text = "text";
inline constexpr const char* setText = "setText";
inline constexpr const char* insert = "insert";
inline constexpr const char* hideItem = "hideItem";
inline constexpr const char* closeWindow = "closeWindow";
inline constexpr const char* hotKey = "hotKey";
inline constexpr const char* releaseHotKey = "releaseHotKey";
inline constexpr const char* events = "events";
}  // namespace op

// What an "appState" request asks of a running application in "what".
struct AppState {
  static constexpr const char* active = "active";
  static constexpr const char* hidden = "hidden";
  static constexpr const char* finished = "finished";
  static constexpr const char* terminated = "terminated";
  static constexpr const char* activate = "activate";
  static constexpr const char* hide = "hide";
  static constexpr const char* unhide = "unhide";
};

nlohmann::json encode(const KeyEvent& event);
std::optional<KeyEvent> decodeKeyEvent(const nlohmann::json& value);
const char* mouseTypeName(MouseEventType type);
std::optional<MouseEventType> decodeMouseType(const nlohmann::json& value);
nlohmann::json encode(const MouseEvent& event);
std::optional<MouseEvent> decodeMouseEvent(const nlohmann::json& value);

nlohmann::json encode(const ConsoleSession& session);
ConsoleSession decodeSession(const nlohmann::json& value);
nlohmann::json encode(const Requirement& requirement);
std::optional<Requirement> decodeRequirement(const nlohmann::json& value);
nlohmann::json encode(const Screen& screen);
std::optional<Screen> decodeScreen(const nlohmann::json& value);

// A running application as the server hands it out: its reference and what never changes.
struct AppEntry {
  std::uint64_t app = 0;
  int pid = 0;
  std::string bundle;
};
nlohmann::json encode(const AppEntry& entry);
std::optional<AppEntry> decodeAppEntry(const nlohmann::json& value);

// An open request's state.
struct OpenState {
  bool completed = false;
  bool succeeded = false;
};
nlohmann::json encode(const OpenState& state);
std::optional<OpenState> decodeOpenState(const nlohmann::json& value);

// The events a process collects with "events": what happened at one of its windows, or a
// press of one of its hot keys.
struct WindowNotice {
  std::uint64_t window = 0;
  WindowEvent event;
};
struct HotKeyPress {
  std::uint64_t hotKey = 0;
  std::uint32_t signature = 0;
  std::uint32_t id = 0;
};
const char* kindName(WindowEvent::Kind kind);
nlohmann::json encode(const WindowNotice& notice);
nlohmann::json encode(const HotKeyPress& press);
// None when the value is neither.
std::optional<std::variant<WindowNotice, HotKeyPress>> decodeNotice(const nlohmann::json& value);

}  // namespace valtric::platform::protocol
