#include "frame/readable.hpp"

#include <charconv>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"
#include "plist/codec.hpp"

namespace brindle_device::frame {
namespace {

constexpr std::size_t kLongestLabel = 24;
constexpr std::string_view kDescriptionKeys[] = {"NSLocalizedDescription", "NSDebugDescription"};

std::string unescape_quotes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') ++i;
    out += text[i];
  }
  return out;
}

// `"KEY": String("...")`; nothing when the key or the closing `")` is missing.
std::optional<std::string> described_member(std::string_view error, std::string_view key) {
  const std::string opening = "\"" + std::string(key) + "\": String(\"";
  const std::size_t start = error.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + opening.size();
  const std::size_t end = error.find("\")", from);
  if (end == std::string_view::npos) return std::nullopt;
  return unescape_quotes(error.substr(from, end - from));
}

std::string_view trimmed(std::string_view item) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const std::size_t first = item.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return item.substr(first, item.find_last_not_of(kSpace) - first + 1);
}

std::optional<std::uint8_t> decimal_byte(std::string_view item) {
  if (!item.empty() && item.front() == '+') item.remove_prefix(1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), value);
  if (item.empty() || ec != std::errc() || end != item.data() + item.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// The bytes of the first `Data([...])` list, keeping only the items that read as byte values.
std::optional<pelorus::Bytes> printed_data(std::string_view error) {
  constexpr std::string_view kOpen = "Data([";
  const std::size_t start = error.find(kOpen);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t from = start + kOpen.size();
  const std::size_t end = error.find("])", from);
  if (end == std::string_view::npos) return std::nullopt;
  pelorus::Bytes bytes;
  std::string_view list = error.substr(from, end - from);
  while (true) {
    const std::size_t comma = list.find(',');
    if (auto byte = decimal_byte(trimmed(list.substr(0, comma)))) bytes.push_back(*byte);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return bytes;
}

// The longest string of an archive's "$objects" that reads as a sentence (the later on a tie).
std::optional<std::string> archived_sentence(const pelorus::Bytes& bytes) {
  pelorus::plist::Value value;
  try {
    value = pelorus::plist::from_bytes(bytes);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* top = value.as_dictionary();
  const auto* objects = top ? top->get_array("$objects") : nullptr;
  if (!objects) return std::nullopt;
  std::optional<std::string> best;
  for (const auto& object : *objects) {
    const std::string* text = object.as_string();
    if (!text || text->starts_with("NS") || text->starts_with("$") || text->find(' ') == std::string::npos) continue;
    if (!best || text->size() >= best->size()) best = *text;
  }
  return best;
}

}  // namespace

std::string with_what(std::string_view error, std::string_view description) {
  const std::size_t colon = error.find(": ");
  if (colon != std::string_view::npos && colon <= kLongestLabel &&
      error.substr(0, colon).find('(') == std::string_view::npos)
    return std::string(error.substr(0, colon)) + ": " + std::string(description);
  return std::string(description);
}

std::string readable(std::string_view error) {
  for (const auto key : kDescriptionKeys)
    if (auto description = described_member(error, key)) return with_what(error, *description);
  if (auto bytes = printed_data(error))
    if (auto sentence = archived_sentence(*bytes)) return with_what(error, *sentence);
  return std::string(error);
}

}  // namespace brindle_device::frame
