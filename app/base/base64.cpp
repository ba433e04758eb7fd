/*
 * Turns bytes into Base64 text three at a time and reads such text back six bits at a time. Both
 * encoders share one routine and differ in alphabet and padding, while the decoder takes the
 * padded standard form alone and gives no value for text the standard encoder would not produce.
 */
#include "base/base64.hpp"

namespace valtric::base {
namespace {

constexpr char standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool padded) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // A short last group keeps zeros in place of its missing bytes: "f" (0x66) gives 0x660000,
    // sextets 25 and 32, so "Zg", then "==" if padded.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (left > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (left > 2) group |= bytes[i + 2];
    out += alphabet[(group >> 18) & 63];
    out += alphabet[(group >> 12) & 63];
    if (left > 1) {
      out += alphabet[(group >> 6) & 63];
    } else if (padded) {
      out += '=';
    }
    if (left > 2) {
      out += alphabet[group & 63];
    } else if (padded) {
      out += '=';
    }
  }
  return out;
}

}  // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) { return encode(bytes, standard, true); }

std::string base64UrlEncode(std::span<const std::uint8_t> bytes) { return encode(bytes, urlSafe, false); }

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // At most two signs count as padding; a third stays in the text and fails in sextet().
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const int value = sextet(text[i]);
    if (value < 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(group >> bits));
      // Keeps only the bits not yet written: after "Zg", 12 bits have given one byte and left
      // four.
      group &= (1u << bits) - 1;
    }
  }
  // What is left over must be zero bits, or two texts would mean one byte string.
  if (group != 0) return std::nullopt;
  return out;
}

}  // namespace valtric::base
