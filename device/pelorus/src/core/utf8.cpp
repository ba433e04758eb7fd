#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace pelorus {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length = 0;  // of the well-formed sequence, or of the ill-formed part when !valid
  bool valid = false;
  char32_t code_point = 0;
};

// The sequence at bytes[i], checked byte by byte against the ranges Unicode allows, so that an
// ill-formed part ends where the first byte that cannot continue it stands.
Sequence sequence_at(std::string_view bytes, std::size_t i) {
  const auto c = static_cast<unsigned char>(bytes[i]);
  if (c < 0x80) return {1, true, c};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  std::size_t got = 0;
  while (got < need && i + 1 + got < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i + 1 + got]);
    if (got == 0 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
    ++got;
  }
  if (got < need) return {got + 1, false, 0};
  return {need + 1, true, cp};
}

}  // namespace

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
  const Sequence s = sequence_at(text, i);
  if (!s.valid) return std::nullopt;
  i += s.length;
  return s.code_point;
}

namespace {

// The end of the run of ASCII bytes from `i`, eight at a time while eight remain.
std::size_t ascii_run_end(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  for (std::uint64_t word; i + sizeof word <= text.size(); i += sizeof word) {
    std::memcpy(&word, text.data() + i, sizeof word);
    if (word & kHighBits) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(ByteView bytes) {
  const std::string_view text = as_text(bytes);
  for (std::size_t i = ascii_run_end(text, 0); i < text.size(); i = ascii_run_end(text, i)) {
    const Sequence s = sequence_at(text, i);
    if (!s.valid) return i;
    i += s.length;
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view text) { return !first_invalid_utf8(as_bytes(text)); }

bool valid_utf8(ByteView bytes) { return !first_invalid_utf8(bytes); }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lossy_utf8(ByteView bytes) {
  const std::string_view text = as_text(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = sequence_at(text, i);
    if (s.valid) {
      out.append(text, i, s.length);
    } else {
      out += kReplacement;
    }
    i += s.length;
  }
  return out;
}

}  // namespace pelorus
