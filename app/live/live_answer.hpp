// Answer messages of the live link: their identifiers, payloads and receipts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "live/live_kind.hpp"

namespace valtric::live {

// The identifier of one answer (a UUID's 16 bytes).
using AnswerId = std::array<std::uint8_t, 16>;

// The canonical upper-case text form, 36 characters.
std::string answerIdText(const AnswerId& id);
// Either letter case; none for anything else.
std::optional<AnswerId> parseAnswerId(std::string_view text);
AnswerId newAnswerId();

// Answers typed on the Mac travel to the phone as the identifier's text
// followed by the answer text; the phone confirms each with a receipt.
struct LiveAnswer {
  static constexpr std::size_t idSize = 36;
  static constexpr std::size_t maxSize = idSize + 4096;
  // The status text by which the phone says it accepts answers.
  static constexpr std::string_view support = "answers-v2";
  static constexpr std::string_view receiptPrefix = "received:";

  // Unchecked: `decode` is the check.
  static Bytes pack(std::string_view text, const AnswerId& id);
  // The identifier and the trimmed text, or none when the payload is no
  // valid answer.
  static std::optional<std::pair<AnswerId, std::string>> decode(ByteView payload);
  // The identifier a receipt confirms, none when the payload is no receipt.
  static std::optional<AnswerId> acknowledged(ByteView payload);
};

}  // namespace valtric::live
