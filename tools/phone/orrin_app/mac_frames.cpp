/*
 * Checks frames from the Mac by their bytes alone and keeps no state between calls. macFrameFault
 * picks the rule by pipe and kind, and leaves answers to answerIdentifier. That function and
 * answerText both take their range from trimmedText, so the text that is checked is exactly the
 * text that is later shown.
 */
#include "tools/phone/orrin_app/mac_frames.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <utility>
#include <vector>

namespace tools::phone::orrin_app {

namespace {

// The code points of strict UTF-8; none for anything else.
std::optional<std::vector<UChar32>> codePoints(const std::uint8_t* bytes, std::size_t size) {
  std::vector<UChar32> out;
  // U8_NEXT moves `at` past each code point and makes `c` negative on an ill-formed sequence.
  // Empty input gives an empty vector rather than none, so an empty status text is valid.
  for (int32_t at = 0; at < static_cast<int32_t>(size);) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, static_cast<int32_t>(size), c);
    if (c < 0) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

// The answer's text without the white space around it, as the bytes [first, last) of the payload;
// none when it is no valid UTF-8.
std::optional<std::pair<std::size_t, std::size_t>> trimmedText(const PhoneBytes& payload) {
  // The size test has to come first, because the unsigned subtraction would wrap on a shorter
  // payload. The strict decoding is what permits the UNSAFE macros below, which check neither form
  // nor bounds.
  if (payload.size() < uuidTextSize || !codePoints(payload.data() + uuidTextSize, payload.size() - uuidTextSize))
    return std::nullopt;
  const std::uint8_t* bytes = payload.data();
  auto first = static_cast<int32_t>(uuidTextSize), last = static_cast<int32_t>(payload.size());
  while (first < last) {
    int32_t next = first;
    UChar32 c = 0;
    U8_NEXT_UNSAFE(bytes, next, c);
    if (!u_isUWhiteSpace(c)) break;
    first = next;
  }
  // For text that is all white space, `first` has already reached `last`, so this loop does not
  // run and the range is empty.
  while (last > first) {
    int32_t previous = last;
    UChar32 c = 0;
    U8_PREV_UNSAFE(bytes, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    last = previous;
  }
  return std::pair<std::size_t, std::size_t>(first, last);
}

}  // namespace

std::optional<std::string> answerIdentifier(const PhoneBytes& payload) {
  // An identifier with nothing after it is no answer, hence <= rather than <.
  if (payload.size() <= uuidTextSize || payload.size() > macSendLimit(answerKind) || !upperCaseUuid(payload))
    return std::nullopt;
  const auto range = trimmedText(payload);
  if (!range || range->first == range->second) return std::nullopt;
  // Trimming cuts only between code points of text already found valid, so this decoding succeeds
  // and `text` can be dereferenced unchecked.
  const auto text = codePoints(payload.data() + range->first, range->second - range->first);
  for (UChar32 c : *text) {
    const auto type = u_charType(c);
    // A carriage return inside the text is refused, while one at either end was trimmed away
    // before this test.
    if ((type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) && c != '\t' && c != '\n') return std::nullopt;
  }
  return std::string(payload.begin(), payload.begin() + uuidTextSize);
}

std::string answerText(const PhoneBytes& payload) {
  const auto range = trimmedText(payload);
  if (!range) return {};
  return std::string(payload.begin() + std::ptrdiff_t(range->first), payload.begin() + std::ptrdiff_t(range->second));
}

std::optional<std::string> macFrameFault(PhonePipe pipe, std::uint8_t kind, const PhoneBytes& payload) {
  const std::string size = std::to_string(payload.size()) + " bytes";
  // Pings and pongs come before the pipe test because both pipes may carry them; any other kind on
  // the picture pipe is a fault.
  if (kind == pingKind || kind == pongKind) {
    if (payload.size() != pingSize) return (kind == pingKind ? "a ping of " : "a pong of ") + size;
    return std::nullopt;
  }
  if (pipe == PhonePipe::pictures) return "a frame of kind " + std::to_string(kind) + " on the picture pipe";
  switch (kind) {
    case statusKind:
      if (payload.size() > macSendLimit(statusKind)) return "a status text of " + size;
      if (!codePoints(payload.data(), payload.size())) return "a status text that is not UTF-8";
      return std::nullopt;
    case keyRequestKind:
      if (!payload.empty()) return "a key-frame request of " + size;
      return std::nullopt;
    case endKind:
      if (!payload.empty()) return "an end frame of " + size;
      return std::nullopt;
    case answerKind:
      if (!answerIdentifier(payload)) return "an answer the phone cannot take (" + size + ")";
      return std::nullopt;
    case keyframeKind:
    case videoKind:
    case audioKind:
      return "media of kind " + std::to_string(kind) + ", which only the phone sends";
    default:
      return "a frame of unknown kind " + std::to_string(kind);
  }
}

}  // namespace tools::phone::orrin_app
