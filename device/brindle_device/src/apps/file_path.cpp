#include "apps/file_path.hpp"

#include "core/utf8.hpp"

namespace brindle_device::apps {
namespace {

constexpr std::string_view kFileScheme = "file://";

std::optional<int> hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// The two characters after a "%" as one unsigned number; a plus sign may lead.
std::optional<char> escaped_byte(char first, char second) {
  if (first == '+') {
    const std::optional<int> only = hex_digit(second);
    if (!only) return std::nullopt;
    return static_cast<char>(*only);
  }
  const std::optional<int> high = hex_digit(first), low = hex_digit(second);
  if (!high || !low) return std::nullopt;
  return static_cast<char>(*high * 16 + *low);
}

}  // namespace

std::optional<std::string> file_path(std::string_view url) {
  if (!url.starts_with(kFileScheme)) return std::nullopt;
  const std::string_view rest = url.substr(kFileScheme.size());
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    if (rest.size() - i < 3) return std::nullopt;
    const std::optional<char> byte = escaped_byte(rest[i + 1], rest[i + 2]);
    if (!byte) return std::nullopt;
    path.push_back(*byte);
    i += 2;
  }
  if (!pelorus::valid_utf8(path)) return std::nullopt;
  return path;
}

}  // namespace brindle_device::apps
