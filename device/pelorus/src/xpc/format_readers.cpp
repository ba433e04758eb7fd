#include <limits>
#include <stdexcept>
#include <string_view>

#include "core/bytes.hpp"
#include "xpc/format.hpp"

namespace pelorus::xpc {
namespace {

// The digits' value when it is at most `limit`.
std::optional<std::uint64_t> decimal(std::string_view digits, std::uint64_t limit) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> XPCObject::as_signed_integer() const {
  if (const auto* v = get<std::int64_t>()) return *v;
  const auto* text = get<std::string>();
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  auto magnitude = decimal(digits, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - *magnitude) : static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> XPCObject::as_unsigned_integer() const {
  if (const auto* v = get<std::uint64_t>()) return *v;
  const auto* text = get<std::string>();
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  return decimal(digits, std::numeric_limits<std::uint64_t>::max());
}

std::pair<std::span<const std::uint8_t>, bool> strip_xpc_wrapper_prefix(std::span<const std::uint8_t> chunk) {
  if (chunk.size() < kMessageHeaderSize || load_le32(chunk.data()) != kMessageMagic) return {chunk, false};
  const std::uint64_t body = xpc_body_len(chunk);
  if (body > chunk.size() - kMessageHeaderSize) return {chunk, false};
  return {chunk.subspan(kMessageHeaderSize + static_cast<std::size_t>(body)), true};
}

XPCDictionary into_xpc_dict(XPCObject object) {
  if (auto* d = object.get<XPCDictionary>()) return std::move(*d);
  throw std::logic_error("xpc! macro merge `:<` expects a dictionary, found " + object.debug());
}

}  // namespace pelorus::xpc
