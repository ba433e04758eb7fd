#pragma once

// The wire form of the stand-in desktop: one JSON object per line each way
// over a Unix socket in the user's runtime folder. Each request names its
// operation in "op" and gets one reply line: {"ok": value} or {"error": text}.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/accessibility.hpp"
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

// Reads a field of an object with the expected type; none otherwise.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
std::optional<double> number(const nlohmann::json& object, const char* key);
std::optional<std::uint64_t> id(const nlohmann::json& object, const char* key);
std::optional<bool> flag(const nlohmann::json& object, const char* key);

}  // namespace valtric::platform::protocol
