/*
 * Translates between lines of JSON and the typed values of the desktop protocol. Received bytes go
 * through LineBuffer, which cuts them into lines, then parse, which limits length and nesting, and
 * then a decoder that checks the fields before it builds a value. Most decoders return none for a
 * malformed value instead of a partly filled one. Encoders and decoders agree only through the key
 * names and array orders written in each pair, so the two sides of a pair have to change together.
 */
#include "platform/desktop_protocol.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "base/json_fields.hpp"
#include "base/utf8.hpp"
#include "platform/runtime_folder.hpp"

namespace valtric::platform::protocol {
namespace {

constexpr std::size_t maxItems = 256;          // elements of one window
constexpr std::size_t maxListLength = 100000;  // elements in one list value

// Read in both directions, by kindName and decodeNotice. A kind without a row here would be sent
// as "pressed".
constexpr std::pair<const char*, WindowEvent::Kind> windowEventKinds[] = {
    {"command", WindowEvent::Kind::command},         {"pressed", WindowEvent::Kind::pressed},
    {"textChanged", WindowEvent::Kind::textChanged}, {"closed", WindowEvent::Kind::closed},
    {"becameKey", WindowEvent::Kind::becameKey},     {"resignedKey", WindowEvent::Kind::resignedKey},
};

// Nesting of the JSON text, counted outside strings, before anything is built.
bool shallow(std::string_view text) {
  int depth = 0;
  bool inString = false;
  // Set after a backslash so that the next character is skipped: in "a\"[" the escaped quote does
  // not end the string, and the bracket stays uncounted.
  bool escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Sixteen open levels pass; the seventeenth opening bracket is refused.
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      // Stray closing brackets can take this below zero, but such text is not valid JSON and parse
      // refuses it afterwards.
      --depth;
    }
  }
  return true;
}

// The type is tested first because get<double> throws on a value that is not a number.
bool finite(const nlohmann::json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

std::optional<std::array<double, 2>> pair(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 2 || !finite(v[0]) || !finite(v[1])) return std::nullopt;
  return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
}

}  // namespace

std::filesystem::path socketPath() { return runtimeFolder() / "valtric-desktop.sock"; }

std::optional<nlohmann::json> parse(std::string_view line) {
  // Both limits are checked before the parser builds anything, so an oversized or deeply nested
  // line costs one scan at most.
  if (line.size() > maxLine || !shallow(line)) return std::nullopt;
  // The last argument turns exceptions off; a syntax error gives a discarded value instead.
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

void LineBuffer::append(const char* data, std::size_t size) { data_.append(data, size); }

std::optional<std::string> LineBuffer::next() {
  // Starts where the last search ended, so a long line that arrives in pieces is not searched
  // again from its start. After "ab", scanned_ is 2; once "c\nd" is appended, the line feed is
  // found at 3, "abc" is returned and "d" stays.
  const auto end = data_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = data_.size();
    // Catches a line that is too long before its line feed arrives. The flag is never cleared.
    if (data_.size() > maxLine) overflowed_ = true;
    return std::nullopt;
  }
  std::string line = data_.substr(0, end);
  data_.erase(0, end + 1);
  scanned_ = 0;
  if (line.size() > maxLine) {
    // The long line has already been removed, and none is returned even if more whole lines are
    // waiting. Only overflowed tells this apart from having to read more bytes.
    overflowed_ = true;
    return std::nullopt;
  }
  return line;
}

// Gives an object with a single key that names the type, which decode uses to choose the
// alternative. In these braces a list of string-and-value pairs becomes an object, while a plain
// list of numbers becomes an array.
nlohmann::json encode(const AXValue& value, const std::function<ElementID(const Element&)>& idOf) {
  return std::visit(
      [&](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity; the library would write null, which decode refuses for a
          // number, so zero is sent.
          return {{"n", std::isfinite(x) ? x : 0.0}};
        } else if constexpr (std::is_same_v<T, std::string>) {
          return {{"s", x}};
        } else if constexpr (std::is_same_v<T, Element>) {
          return {{"e", x ? nlohmann::json(idOf(x)) : nlohmann::json(nullptr)}};
        } else if constexpr (std::is_same_v<T, ElementList>) {
          auto list = nlohmann::json::array();
          for (const auto& e : x) list.push_back(idOf(e));
          return {{"l", list}};
        } else if constexpr (std::is_same_v<T, Point>) {
          return {{"p", {x.x, x.y}}};
        } else if constexpr (std::is_same_v<T, Size>) {
          return {{"z", {x.width, x.height}}};
        } else {
          // Takes whatever alternative is left, so a new one in AXValue needs its own branch above
          // unless it too has a location and a length.
          return {{"r", {x.location, x.length}}};
        }
      },
      value);
}

std::optional<AXValue> decode(const nlohmann::json& v, const std::function<Element(ElementID)>& element) {
  // Exactly one key is allowed, so the type is never ambiguous.
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto entry = v.begin();
  const std::string& key = entry.key();
  const nlohmann::json& x = entry.value();
  if (key == "n" && finite(x)) return AXValue{x.get<double>()};
  if (key == "s" && x.is_string()) return AXValue{x.get<std::string>()};
  if (key == "e") {
    // Null is a valid value that means no element, unlike an ID that does not resolve, which makes
    // the whole decode fail.
    if (x.is_null()) return AXValue{Element{}};
    // Negative numbers and fractions are refused before the conversion to an ID.
    if (!x.is_number_unsigned()) return std::nullopt;
    Element e = element(x.get<ElementID>());
    if (!e) return std::nullopt;
    return AXValue{e};
  }
  if (key == "l" && x.is_array() && x.size() <= maxListLength) {
    ElementList list;
    for (const auto& item : x) {
      if (!item.is_number_unsigned()) return std::nullopt;
      Element e = element(item.get<ElementID>());
      // One unknown ID rejects the whole list, so the caller never gets a list that is silently
      // shorter than the one sent.
      if (!e) return std::nullopt;
      list.push_back(std::move(e));
    }
    return AXValue{std::move(list)};
  }
  if (key == "p") {
    // When the pair is malformed, control falls past the remaining key tests to the final none.
    if (auto p = pair(x)) return AXValue{Point{(*p)[0], (*p)[1]}};
  }
  if (key == "z") {
    if (auto p = pair(x)) return AXValue{Size{(*p)[0], (*p)[1]}};
  }
  // Only integers count: [0, 5] is accepted, [0, 5.0] is not.
  if (key == "r" && x.is_array() && x.size() == 2 && x[0].is_number_integer() && x[1].is_number_integer()) {
    return AXValue{TextRange{x[0].get<std::int64_t>(), x[1].get<std::int64_t>()}};
  }
  return std::nullopt;
}

// The order x, y, width, height is the only thing that gives the four numbers their meaning, and
// decodeRect reads them by the same positions.
nlohmann::json encode(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

std::optional<Rect> decodeRect(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  for (const auto& x : v)
    if (!finite(x)) return std::nullopt;
  return Rect{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

nlohmann::json encode(const Point& p) { return {p.x, p.y}; }

std::optional<Point> decodePoint(const nlohmann::json& v) {
  auto p = pair(v);
  if (!p) return std::nullopt;
  return Point{(*p)[0], (*p)[1]};
}

nlohmann::json encode(const WindowSpec& layout) {
  auto items = nlohmann::json::array();
  for (const auto& i : layout.items) {
    items.push_back({{"name", i.name},
                     {"role", i.role},
                     {"title", i.title},
                     {"description", i.description},
                     {"value", i.value},
                     {"frame", encode(i.frame)}});
  }
  return {{"title", layout.title}, {"size", {layout.size.width, layout.size.height}}, {"items", items}};
}

std::optional<WindowSpec> decodeSpec(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  WindowSpec layout;
  auto title = base::textField(v, "title");
  // Presence is tested first because indexing a const JSON object with a missing key is undefined.
  auto size = v.contains("size") ? pair(v["size"]) : std::nullopt;
  if (!title || !size || !v.contains("items") || !v["items"].is_array() || v["items"].size() > maxItems)
    return std::nullopt;
  layout.title = *title;
  layout.size = Size{(*size)[0], (*size)[1]};
  for (const auto& i : v["items"]) {
    WindowItem item;
    auto name = base::textField(i, "name"), role = base::textField(i, "role"), itemTitle = base::textField(i, "title");
    auto description = base::textField(i, "description"), value = base::textField(i, "value");
    auto frame = i.is_object() && i.contains("frame") ? decodeRect(i["frame"]) : std::nullopt;
    // All six fields are required, empty strings included, and one bad item rejects the whole
    // window.
    if (!name || !role || !itemTitle || !description || !value || !frame) return std::nullopt;
    layout.items.push_back(WindowItem{*name, *role, *itemTitle, *description, *value, *frame});
  }
  return layout;
}

nlohmann::json encode(const KeyEvent& e) {
  // The text is converted to UTF-8 because that is what JSON strings hold; decodeKeyEvent turns it
  // back into UTF-16.
  return {{"code", e.keyCode}, {"down", e.keyDown}, {"flags", e.flags}, {"text", base::utf8(e.text)}};
}

std::optional<KeyEvent> decodeKeyEvent(const nlohmann::json& v) {
  auto code = base::numberField(v, "code");
  auto down = base::flagField(v, "down");
  auto flags = base::unsignedField(v, "flags");
  auto text = base::textField(v, "text");
  // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
  if (!code || *code < 0 || *code > 0xffff || !down || !flags || !text) return std::nullopt;
  return KeyEvent{static_cast<std::uint16_t>(*code), *down, *flags, base::utf16(*text)};
}

// Everything but leftDown is named "up", so another type would come back from decodeMouseType as
// leftUp.
const char* mouseTypeName(MouseEventType type) { return type == MouseEventType::leftDown ? "down" : "up"; }

std::optional<MouseEventType> decodeMouseType(const nlohmann::json& v) {
  // A value that is not a string simply compares unequal, so no type check is needed.
  if (v == "down") return MouseEventType::leftDown;
  if (v == "up") return MouseEventType::leftUp;
  return std::nullopt;
}

nlohmann::json encode(const MouseEvent& e) {
  return {{"type", mouseTypeName(e.type)}, {"at", encode(e.location)}, {"flags", e.flags}, {"clicks", e.clickCount}};
}

std::optional<MouseEvent> decodeMouseEvent(const nlohmann::json& v) {
  if (!v.is_object()) return std::nullopt;
  auto type = v.contains("type") ? decodeMouseType(v["type"]) : std::nullopt;
  auto flags = base::unsignedField(v, "flags");
  auto clicks = base::numberField(v, "clicks");
  auto at = v.contains("at") ? decodePoint(v["at"]) : std::nullopt;
  if (!type || !flags || !clicks || !at) return std::nullopt;
  return MouseEvent{*type, *at, *flags, static_cast<std::int64_t>(*clicks)};
}

nlohmann::json encode(const ConsoleSession& session) {
  // Starts as an object because a default JSON value is null: a session with neither flag set is
  // sent as {}. A missing key means the flag is unknown, not false.
  nlohmann::json o = nlohmann::json::object();
  if (session.screenIsLocked) o["locked"] = *session.screenIsLocked;
  if (session.onConsole) o["console"] = *session.onConsole;
  return o;
}

// Cannot fail as a whole: a flag that cannot be read is left unset, the same state encode
// expresses by omitting it.
ConsoleSession decodeSession(const nlohmann::json& v) {
  return ConsoleSession{base::flagField(v, "locked"), base::flagField(v, "console")};
}

nlohmann::json encode(const Requirement& r) { return {{"identifier", r.identifier}, {"team", r.team}}; }

std::optional<Requirement> decodeRequirement(const nlohmann::json& v) {
  auto identifier = base::textField(v, "identifier");
  auto team = base::textField(v, "team");
  if (!identifier || !team) return std::nullopt;
  return Requirement{*identifier, *team};
}

nlohmann::json encode(const Screen& s) { return {{"frame", encode(s.frame)}, {"visible", encode(s.visible)}}; }

std::optional<Screen> decodeScreen(const nlohmann::json& v) {
  if (!v.is_object() || !v.contains("frame") || !v.contains("visible")) return std::nullopt;
  auto frame = decodeRect(v["frame"]);
  auto visible = decodeRect(v["visible"]);
  if (!frame || !visible) return std::nullopt;
  return Screen{*frame, *visible};
}

nlohmann::json encode(const AppEntry& e) { return {{"app", e.app}, {"pid", e.pid}, {"bundle", e.bundle}}; }

std::optional<AppEntry> decodeAppEntry(const nlohmann::json& v) {
  auto app = base::unsignedField(v, "app");
  auto pid = base::numberField(v, "pid");
  auto bundle = base::textField(v, "bundle");
  if (!app || !pid || !bundle) return std::nullopt;
  return AppEntry{*app, static_cast<int>(*pid), *bundle};
}

nlohmann::json encode(const OpenState& s) { return {{"completed", s.completed}, {"succeeded", s.succeeded}}; }

std::optional<OpenState> decodeOpenState(const nlohmann::json& v) {
  auto completed = base::flagField(v, "completed");
  auto succeeded = base::flagField(v, "succeeded");
  // Both flags are required here, unlike those of a session, because OpenState has no way to
  // express an unknown one.
  if (!completed || !succeeded) return std::nullopt;
  return OpenState{*completed, *succeeded};
}

const char* kindName(WindowEvent::Kind kind) {
  // The returned name points into the constant table, so it stays valid and must not be freed.
  for (const auto& [name, k] : windowEventKinds)
    if (k == kind) return name;
  return "pressed";
}

nlohmann::json encode(const WindowNotice& n) {
  return {{"window", n.window},
          {"kind", kindName(n.event.kind)},
          {"item", n.event.item},
          {"command", n.event.command},
          {"flags", n.event.flags}};
}

nlohmann::json encode(const HotKeyPress& p) { return {{"hotKey", p.hotKey}, {"signature", p.signature}, {"id", p.id}}; }

std::optional<std::variant<WindowNotice, HotKeyPress>> decodeNotice(const nlohmann::json& v) {
  // The "hotKey" field alone decides which of the two this is. Once it is read, a bad signature or
  // ID gives none rather than a second try as a window notice.
  if (auto key = base::unsignedField(v, "hotKey")) {
    auto signature = base::unsignedField(v, "signature");
    auto hotKeyID = base::unsignedField(v, "id");
    // Checked before narrowing to 32 bits, where 4294967296 would become 0.
    if (!signature || !hotKeyID || *signature > UINT32_MAX || *hotKeyID > UINT32_MAX) return std::nullopt;
    return HotKeyPress{*key, static_cast<std::uint32_t>(*signature), static_cast<std::uint32_t>(*hotKeyID)};
  }
  auto window = base::unsignedField(v, "window");
  auto kind = base::textField(v, "kind");
  if (!window || !kind) return std::nullopt;
  for (const auto& [name, k] : windowEventKinds) {
    if (*kind != name) continue;
    // Item, command and flags may be missing and then become empty or 0; the window and a known
    // kind are required.
    return WindowNotice{
        *window, WindowEvent{k, base::textField(v, "item").value_or(""), base::textField(v, "command").value_or(""),
                             base::unsignedField(v, "flags").value_or(0)}};
  }
  // An unknown kind is refused; the "pressed" fallback of kindName has no counterpart here.
  return std::nullopt;
}

}  // namespace valtric::platform::protocol
