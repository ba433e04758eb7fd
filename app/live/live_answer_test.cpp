#include "live/live_answer.hpp"

#include <gtest/gtest.h>

namespace valtric::live {
namespace {

constexpr std::string_view idText = "5B3C8F0E-1D2A-4B6C-9E7F-0123456789AB";

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(LiveAnswer, PackIsTheUpperCaseIdentifierThenTheText) {
  auto id = parseAnswerId(idText);
  ASSERT_TRUE(id);
  EXPECT_EQ(LiveAnswer::pack("Yes", *id), bytes(std::string(idText) + "Yes"));
  auto lower = parseAnswerId("5b3c8f0e-1d2a-4b6c-9e7f-0123456789ab");
  EXPECT_EQ(lower, id);
  EXPECT_EQ(answerIdText(*lower), idText);
  EXPECT_NE(newAnswerId(), newAnswerId());
}

TEST(LiveAnswer, DecodeChecksLengthIdentifierEncodingAndCharacters) {
  struct Case {
    std::string text;  // what follows the identifier
    std::optional<std::string> result;
    const char* what;
  };
  const Case cases[] = {
      {"x", "x", "one visible character (37 bytes)"},
      {"", std::nullopt, "identifier alone (36 bytes)"},
      {"  \n\r\u2003 ", std::nullopt, "only white space and newlines"},
      {"\n  Left\tand\nright \u00A0", "Left\tand\nright", "trimmed, inner tab and line feed kept"},
      {"a\rb", std::nullopt, "carriage return inside"},
      {"a\u200Db", std::nullopt, "zero-width joiner (format character)"},
      {"a\x7f"
       "b",
       std::nullopt, "DEL"},
      {"caf\xc3", std::nullopt, "truncated UTF-8"},
      {"\xed\xa0\x80", std::nullopt, "surrogate"},
      {"Grüße 👋", "Grüße 👋", "non-ASCII"},
      {std::string(4096, 'a'), std::string(4096, 'a'), "at the size limit"},
      {std::string(4097, 'a'), std::nullopt, "over the size limit"},
  };
  for (const auto& c : cases) {
    auto decoded = LiveAnswer::decode(bytes(std::string(idText) + c.text));
    EXPECT_EQ(decoded.has_value(), c.result.has_value()) << c.what;
    if (decoded && c.result) {
      EXPECT_EQ(answerIdText(decoded->first), idText) << c.what;
      EXPECT_EQ(decoded->second, *c.result) << c.what;
    }
  }
  EXPECT_TRUE(LiveAnswer::decode(bytes("5b3c8f0e-1d2a-4b6c-9e7f-0123456789abok")));
  EXPECT_FALSE(LiveAnswer::decode(bytes("5B3C8F0E 1D2A-4B6C-9E7F-0123456789ABok")));
  EXPECT_FALSE(LiveAnswer::decode(bytes("{5B3C8F0E-1D2A-4B6C-9E7F-0123456789A}ok")));
}

TEST(LiveAnswer, ReceiptsAreExactly45Bytes) {
  struct Case {
    std::string text;
    bool receipt;
  };
  const Case cases[] = {
      {"received:" + std::string(idText), true},
      {"received:5b3c8f0e-1d2a-4b6c-9e7f-0123456789ab", true},
      {"Received:" + std::string(idText), false},
      {"received:" + std::string(idText.substr(1)), false},  // 44 bytes
      {"received:" + std::string(idText) + "0", false},      // 46 bytes
      {"received:" + std::string(idText.substr(0, 35)) + "\xff", false},
  };
  for (const auto& c : cases) {
    auto id = LiveAnswer::acknowledged(bytes(c.text));
    EXPECT_EQ(id.has_value(), c.receipt) << c.text;
    if (id) {
      EXPECT_EQ(answerIdText(*id), idText);
    }
  }
}

}  // namespace
}  // namespace valtric::live
