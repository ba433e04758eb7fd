#include "services/dvt/process_control.hpp"

#include <gtest/gtest.h>

namespace pelorus::services::dvt {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

TEST(ProcessControl, UnsignedValuesFromLooseTypes) {
  struct Case {
    Value value;
    std::optional<std::uint64_t> expected;
  };
  const Case cases[] = {
      {Value(5), 5u},
      {Value(UINT64_MAX), UINT64_MAX},
      {Value(-1), std::nullopt},
      {Value("+123"), 123u},
      {Value("18446744073709551615"), UINT64_MAX},
      {Value("18446744073709551616"), std::nullopt},
      {Value("-5"), std::nullopt},
      {Value(""), std::nullopt},
      {Value("+"), std::nullopt},
      {Value("12a"), std::nullopt},
      {Value(1.0), std::nullopt},
      {Value(true), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_u64_value(c.value), c.expected) << plist::debug(c.value);
}

Value user_info_entry(const char* key, Value value) { return Dictionary{{"key", key}, {"value", std::move(value)}}; }

TEST(ProcessControl, NsErrorMessages) {
  const Value inner = Dictionary{{"NSLocalizedDescription", "inner failure"}};
  struct Case {
    const char* name;
    Value error;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"not a dictionary", Value("x"), std::nullopt},
      {"no user info: the reason is ignored",
       Dictionary{{"NSLocalizedDescription", "d"}, {"NSLocalizedFailureReason", "r"}}, "d"},
      {"no user info, no description", Dictionary{{"NSLocalizedFailureReason", "r"}}, std::nullopt},
      {"description and reason",
       Dictionary{{"NSLocalizedDescription", "d"}, {"NSLocalizedFailureReason", "r"}, {"NSUserInfo", Array{}}}, "d: r"},
      {"the underlying error wins over everything gathered",
       Dictionary{{"NSLocalizedDescription", "d"},
                  {"NSLocalizedFailureReason", "r"},
                  {"NSUserInfo", Array{user_info_entry("NSUnderlyingError", inner)}}},
       "inner failure"},
      {"user info fills what is missing, keeps what is set",
       Dictionary{{"NSLocalizedDescription", "d"},
                  {"NSUserInfo", Array{user_info_entry("NSLocalizedDescription", "other"),
                                       user_info_entry("NSLocalizedFailureReason", "why"), Value(3),
                                       Dictionary{{"key", "NSLocalizedFailureReason"}}}}},
       "d: why"},
      {"only a reason from user info",
       Dictionary{{"NSUserInfo", Array{user_info_entry("NSLocalizedFailureReason", "why")}}}, "why"},
      {"an underlying error without a message is passed over",
       Dictionary{{"NSLocalizedDescription", "d"},
                  {"NSUserInfo", Array{user_info_entry("NSUnderlyingError", Dictionary{})}}},
       "d"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_ns_error_message(c.error), c.expected) << c.name;
}

}  // namespace
}  // namespace pelorus::services::dvt
