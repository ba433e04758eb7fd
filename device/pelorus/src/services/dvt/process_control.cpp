#include "services/dvt/process_control.hpp"

#include <limits>
#include <string_view>

namespace pelorus::services::dvt {
namespace {

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::string> text_of(const plist::Dictionary& d, std::string_view key) {
  const std::string* text = d.get_string(key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_u64_value(const plist::Value& value) {
  if (const auto* integer = value.as_integer()) return integer->as_unsigned();
  if (const auto* text = value.as_string()) return parse_decimal(*text);
  return std::nullopt;
}

std::optional<std::string> extract_ns_error_message(const plist::Value& value) {
  const auto* error = value.as_dictionary();
  if (!error) return std::nullopt;
  std::optional<std::string> description = text_of(*error, "NSLocalizedDescription");
  const plist::Array* user_info = error->get_array("NSUserInfo");
  if (!user_info) return description;
  std::optional<std::string> reason = text_of(*error, "NSLocalizedFailureReason");
  for (const plist::Value& element : *user_info) {
    const auto* entry = element.as_dictionary();
    const std::string* key = entry ? entry->get_string("key") : nullptr;
    const plist::Value* item = entry ? entry->get("value") : nullptr;
    if (!key || !item) continue;
    if (*key == "NSUnderlyingError") {
      if (auto inner = extract_ns_error_message(*item)) return inner;
    } else if (*key == "NSLocalizedFailureReason" && item->as_string() && !reason) {
      reason = *item->as_string();
    } else if (*key == "NSLocalizedDescription" && item->as_string() && !description) {
      description = *item->as_string();
    }
  }
  if (description && reason) return *description + ": " + *reason;
  return description ? description : reason;
}

}  // namespace pelorus::services::dvt
