#include "platform/desktop_protocol.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "platform/runtime_folder.hpp"

namespace valtric::platform::protocol {
namespace {

constexpr std::size_t kMaxItems = 256;          // elements of one window
constexpr std::size_t kMaxListLength = 100000;  // elements in one list value

// Nesting of the JSON text, counted outside strings, before anything is built.
bool shallow(std::string_view text) {
  int depth = 0;
  bool inString = false;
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
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool finite(const nlohmann::json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

std::optional<std::array<double, 2>> pair(const nlohmann::json& v) {
  if (!v.is_array() || v.size() != 2 || !finite(v[0]) || !finite(v[1])) return std::nullopt;
  return std::array<double, 2>{v[0].get<double>(), v[1].get<double>()};
}

}  // namespace

std::filesystem::path socketPath() { return runtimeFolder() / "valtric-desktop.sock"; }

std::optional<nlohmann::json> parse(std::string_view line) {
  if (line.size() > maxLine || !shallow(line)) return std::nullopt;
  auto value = nlohmann::json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

void LineBuffer::append(const char* data, std::size_t size) { data_.append(data, size); }

std::optional<std::string> LineBuffer::next() {
  const auto end = data_.find('\n', scanned_);
  if (end == std::string::npos) {
    scanned_ = data_.size();
    if (data_.size() > maxLine) overflowed_ = true;
    return std::nullopt;
  }
  std::string line = data_.substr(0, end);
  data_.erase(0, end + 1);
  scanned_ = 0;
  if (line.size() > maxLine) {
    overflowed_ = true;
    return std::nullopt;
  }
  return line;
}

nlohmann::json encode(const AXValue& value, const std::function<ElementID(const Element&)>& idOf) {
  return std::visit(
      [&](const auto& x) -> nlohmann::json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, double>) {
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
          return {{"r", {x.location, x.length}}};
        }
      },
      value);
}

std::optional<AXValue> decode(const nlohmann::json& v, const std::function<Element(ElementID)>& element) {
  if (!v.is_object() || v.size() != 1) return std::nullopt;
  const auto entry = v.begin();
  const std::string& key = entry.key();
  const nlohmann::json& x = entry.value();
  if (key == "n" && finite(x)) return AXValue{x.get<double>()};
  if (key == "s" && x.is_string()) return AXValue{x.get<std::string>()};
  if (key == "e") {
    if (x.is_null()) return AXValue{Element{}};
    if (!x.is_number_unsigned()) return std::nullopt;
    Element e = element(x.get<ElementID>());
    if (!e) return std::nullopt;
    return AXValue{e};
  }
  if (key == "l" && x.is_array() && x.size() <= kMaxListLength) {
    ElementList list;
    for (const auto& item : x) {
      if (!item.is_number_unsigned()) return std::nullopt;
      Element e = element(item.get<ElementID>());
      if (!e) return std::nullopt;
      list.push_back(std::move(e));
    }
    return AXValue{std::move(list)};
  }
  if (key == "p") {
    if (auto p = pair(x)) return AXValue{Point{(*p)[0], (*p)[1]}};
  }
  if (key == "z") {
    if (auto p = pair(x)) return AXValue{Size{(*p)[0], (*p)[1]}};
  }
  if (key == "r" && x.is_array() && x.size() == 2 && x[0].is_number_integer() && x[1].is_number_integer()) {
    return AXValue{TextRange{x[0].get<std::int64_t>(), x[1].get<std::int64_t>()}};
  }
  return std::nullopt;
}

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
  auto title = text(v, "title");
  auto size = v.contains("size") ? pair(v["size"]) : std::nullopt;
  if (!title || !size || !v.contains("items") || !v["items"].is_array() || v["items"].size() > kMaxItems)
    return std::nullopt;
  layout.title = *title;
  layout.size = Size{(*size)[0], (*size)[1]};
  for (const auto& i : v["items"]) {
    WindowItem item;
    auto name = text(i, "name"), role = text(i, "role"), itemTitle = text(i, "title");
    auto description = text(i, "description"), value = text(i, "value");
    auto frame = i.is_object() && i.contains("frame") ? decodeRect(i["frame"]) : std::nullopt;
    if (!name || !role || !itemTitle || !description || !value || !frame) return std::nullopt;
    layout.items.push_back(WindowItem{*name, *role, *itemTitle, *description, *value, *frame});
  }
  return layout;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<double> number(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !finite(*it)) return std::nullopt;
  return it->get<double>();
}

std::optional<std::uint64_t> id(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::optional<bool> flag(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace valtric::platform::protocol
