#include "services/app_service/records.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "tests/support/pelorus/expect_error.hpp"

namespace pelorus::services::app_service {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

TEST(AppServiceRecords, ReadAsStructures) {
  const Dictionary url{{"relative", "/Applications/A.app"}, {"base", "ignored"}};
  const auto launch = LaunchResponse::from_value(Dictionary{{"processIdentifierVersion", 2},
                                                            {"processIdentifier", 301},
                                                            {"executableURL", url},
                                                            {"auditToken", Array{Value(1), Value(2)}}});
  EXPECT_EQ(launch.process_identifier, 301u);
  EXPECT_EQ(launch.executable_url.relative, "/Applications/A.app");
  EXPECT_EQ(launch.audit_token, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_FALSE(ProcessToken::from_value(Dictionary{{"processIdentifier", 5}}).executable_url);
  const auto signal = SignalResponse::from_value(Dictionary{
      {"process", Dictionary{{"processIdentifier", 5}}}, {"deviceTimestamp", plist::Date{1}}, {"signal", 9}});
  EXPECT_EQ(signal.signal, 9u);
  EXPECT_EQ(AppListEntry::from_value(Dictionary{{"bundleIdentifier", "com.x"}, {"name", "X"}}).name, "X");
  EXPECT_EQ(IconUuid::from_value(Dictionary{{"uuid", "U"}}).uuid, "U");
  EXPECT_EQ(IconData::from_value(Dictionary{{"data", Bytes{9}}}).data, Bytes{9});
}

TEST(AppServiceRecords, FailuresNameWhatWasExpected) {
  testing::expect_plist_refusals({
      {[] { ProcessToken::from_value(Value("x")); }, "invalid type: string, expected struct ProcessToken"},
      {[] { ExecutableUrl::from_value(Value(1)); }, "invalid type: integer, expected struct ExecutableUrl"},
      {[] { LaunchResponse::from_value(Value(Array{})); }, "invalid type: sequence, expected struct LaunchResponse"},
      {[] { SignalResponse::from_value(Value(true)); }, "invalid type: boolean, expected struct SignalResponse"},
      {[] { IconData::from_value(Value(1.5)); }, "invalid type: floating point, expected struct IconData"},
      {[] { IconUuid::from_value(Value(Bytes{})); }, "invalid type: byte array, expected struct IconUuid"},
      {[] { AppListEntry::from_value(Value("x")); }, "invalid type: string, expected struct AppListEntry"},
      {[] {
         ExecutableUrl::from_value(Dictionary{{"other", 1}});
       },
       "missing field `relative`"},
      {[] {
         ProcessToken::from_value(Dictionary{{"processIdentifier", 4294967296}});
       },
       "invalid type: integer, expected u32"},
      {[] {
         SignalResponse::from_value(Dictionary{{"process", Dictionary{{"processIdentifier", 5}}}});
       },
       "missing field `deviceTimestamp`"},
  });
  std::string why;
  EXPECT_FALSE(read_signal_response(Value(1), why));
  EXPECT_EQ(why, "invalid type: integer, expected struct SignalResponse");
}

}  // namespace
}  // namespace pelorus::services::app_service
