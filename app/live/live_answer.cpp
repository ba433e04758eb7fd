/*
 * Converts answers and receipts between payload bytes and identifier plus text. Packing checks
 * nothing; decoding rejects whatever breaks a rule by returning none, so callers need no error
 * handling beyond that.
 */
#include "live/live_answer.hpp"

#include <uuid/uuid.h>

#include "base/unicode_text.hpp"
#include "base/utf8.hpp"

namespace valtric::live {

namespace {

std::string_view asText(ByteView bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// Answer texts keep tabs and line feeds but no other control or format character.
bool allowedInAnswer(std::string_view text) {
  for (std::size_t offset = 0; offset < text.size();) {
    char32_t c = base::nextCodePoint(text, offset);
    if (base::isControl(c) && c != U'\t' && c != U'\n') return false;
  }
  return true;
}

}  // namespace

std::string answerIdText(const AnswerId& id) {
  // 36 characters and the closing zero.
  char text[37];
  uuid_unparse_upper(id.data(), text);
  return text;
}

std::optional<AnswerId> parseAnswerId(std::string_view text) {
  if (text.size() != LiveAnswer::idSize) return std::nullopt;
  // uuid_parse needs a zero-terminated string, which a view does not promise.
  std::string copy(text);
  AnswerId id;
  if (uuid_parse(copy.c_str(), id.data()) != 0) return std::nullopt;
  return id;
}

AnswerId newAnswerId() {
  AnswerId id;
  uuid_generate_random(id.data());
  return id;
}

Bytes LiveAnswer::pack(std::string_view text, const AnswerId& id) {
  std::string whole = answerIdText(id);
  whole += text;
  return Bytes(whole.begin(), whole.end());
}

std::optional<std::pair<AnswerId, std::string>> LiveAnswer::decode(ByteView payload) {
  // At least one byte must follow the identifier, and the whole may have 36 + 4096 = 4132 bytes,
  // counted before trimming.
  if (payload.size() <= idSize || payload.size() > maxSize) return std::nullopt;
  auto id = parseAnswerId(base::repairUTF8(asText(payload.first(idSize))));
  if (!id) return std::nullopt;
  auto rest = asText(payload.subspan(idSize));
  if (!base::isValidUTF8(rest)) return std::nullopt;
  auto text = base::trimWhiteSpaceAndNewlines(rest);
  // Text of nothing but white space is empty after trimming and is refused too.
  if (text.empty() || !allowedInAnswer(text)) return std::nullopt;
  return std::pair{*id, std::string(text)};
}

std::optional<AnswerId> LiveAnswer::acknowledged(ByteView payload) {
  // Exactly 9 + 36 = 45 bytes, so trailing characters make it no receipt.
  if (payload.size() != receiptPrefix.size() + idSize) return std::nullopt;
  auto text = asText(payload);
  if (!text.starts_with(receiptPrefix)) return std::nullopt;
  return parseAnswerId(base::repairUTF8(text.substr(receiptPrefix.size())));
}

}  // namespace valtric::live
