#include "tools/phone/orrin_app/mac_frames.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace tools::phone::orrin_app {

namespace {

constexpr std::size_t kStatusLimit = 8192;
constexpr std::size_t kIdentifier = 36;
constexpr std::size_t kAnswerLimit = 4132;

// The code points of strict UTF-8; none for anything else.
std::optional<std::vector<UChar32>> codePoints(const std::uint8_t* bytes, std::size_t size) {
  std::vector<UChar32> out;
  for (int32_t at = 0; at < static_cast<int32_t>(size);) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, static_cast<int32_t>(size), c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

bool canonicalIdentifier(const PhoneBytes& p) {
  if (p.size() < kIdentifier) return false;
  for (std::size_t i = 0; i < kIdentifier; ++i) {
    const char c = static_cast<char>(p[i]);
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

bool space(UChar32 c) { return u_isUWhiteSpace(c) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// The answer's text as code points, trimmed; none when it is no valid UTF-8.
std::optional<std::vector<UChar32>> trimmedText(const PhoneBytes& payload) {
  if (payload.size() < kIdentifier) return std::nullopt;
  auto text = codePoints(payload.data() + kIdentifier, payload.size() - kIdentifier);
  if (!text) return std::nullopt;
  std::size_t first = 0, last = text->size();
  while (first < last && space((*text)[first])) ++first;
  while (last > first && space((*text)[last - 1])) --last;
  return std::vector<UChar32>(text->begin() + first, text->begin() + last);
}

}  // namespace

std::optional<std::string> answerIdentifier(const PhoneBytes& payload) {
  if (payload.size() <= kIdentifier || payload.size() > kAnswerLimit || !canonicalIdentifier(payload))
    return std::nullopt;
  const auto text = trimmedText(payload);
  if (!text || text->empty()) return std::nullopt;
  for (UChar32 c : *text) {
    const auto type = u_charType(c);
    if ((type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) && c != '\t' && c != '\n') return std::nullopt;
  }
  return std::string(payload.begin(), payload.begin() + kIdentifier);
}

std::string answerText(const PhoneBytes& payload) {
  std::string out;
  const auto text = trimmedText(payload);
  if (!text) return out;
  for (UChar32 c : *text) {
    char bytes[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<std::size_t>(length));
  }
  return out;
}

std::optional<std::string> macFrameFault(PhonePipe pipe, std::uint8_t kind, const PhoneBytes& payload) {
  const std::string size = std::to_string(payload.size()) + " bytes";
  if (kind == pingKind || kind == pongKind) {
    if (payload.size() != 8) return (kind == pingKind ? "a ping of " : "a pong of ") + size;
    return std::nullopt;
  }
  if (pipe == PhonePipe::pictures) return "a frame of kind " + std::to_string(kind) + " on the picture pipe";
  switch (kind) {
    case 3:
      if (payload.size() > kStatusLimit) return "a status text of " + size;
      if (!codePoints(payload.data(), payload.size())) return "a status text that is not UTF-8";
      return std::nullopt;
    case 4:
      if (!payload.empty()) return "a key-frame request of " + size;
      return std::nullopt;
    case 5:
      if (!payload.empty()) return "an end frame of " + size;
      return std::nullopt;
    case 6:
      if (!answerIdentifier(payload)) return "an answer the phone cannot take (" + size + ")";
      return std::nullopt;
    case 0:
    case 1:
    case 2:
      return "media of kind " + std::to_string(kind) + ", which only the phone sends";
    default:
      return "a frame of unknown kind " + std::to_string(kind);
  }
}

}  // namespace tools::phone::orrin_app
