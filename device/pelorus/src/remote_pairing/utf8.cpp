/*
 * Checks UTF-8 one sequence at a time; both public functions walk the input with the same helper,
 * so they agree on what is invalid.
 */
#include "remote_pairing/utf8.hpp"

namespace pelorus::remote_pairing {
namespace {

// The length of the valid sequence at `i`, or 0.
std::size_t sequence_at(ByteView bytes, std::size_t i) {
  std::uint8_t c = bytes[i];
  // Continuation bytes (10xxxxxx) and leads from 0xF8 up match no pattern and give 0.
  std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > bytes.size()) return 0;
  std::uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t j = 1; j < len; ++j) {
    if ((bytes[i + j] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (bytes[i + j] & 0x3F);
  }
  // C0 80 decodes to 0, which fits in one byte, so it is rejected as overlong.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(ByteView bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = sequence_at(bytes, i);
    if (len == 0) return i;
    i += len;
  }
  return std::nullopt;
}

std::string lossy_utf8(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = sequence_at(bytes, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a cut-off E2 82 at the end gives two replacement characters.
      ++i;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), len);
      i += len;
    }
  }
  return out;
}

}  // namespace pelorus::remote_pairing
