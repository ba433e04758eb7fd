#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "services/core_device/app_list_options.hpp"
#include "services/core_device/device_values.hpp"
#include "services/core_device/service_records.hpp"
#include "services/core_device/streaming.hpp"

namespace pelorus::services::core_device {
namespace {

using plist::Array;
using plist::Dictionary;
using plist::Value;

std::string failure(const std::function<void()>& call) {
  try {
    call();
  } catch (const PelorusError& e) {
    return e.display();
  }
  return "no failure";
}

TEST(AppListOptions, TheLastThreeAreAlwaysFalse) {
  EXPECT_EQ(plist::debug(app_list_options(true, true, true, true, true)),
            "{\"includeAppClips\": Boolean(true), \"includeRemovableApps\": Boolean(true), \"includeHiddenApps\": "
            "Boolean(true), \"includeInternalApps\": Boolean(true), \"includeDefaultApps\": Boolean(true), "
            "\"includeAppGroupIdentifiers\": Boolean(false), \"includeContainerPaths\": Boolean(false), "
            "\"requireContainerAccess\": Boolean(false)}");
  const Dictionary some = app_list_options(false, true, false, true, false);
  EXPECT_EQ(some.get_boolean("includeRemovableApps"), true);
  EXPECT_EQ(some.get_boolean("includeHiddenApps"), false);
}

TEST(DeviceValues, WireNames) {
  EXPECT_EQ(domain_from_name("appGroupDataContainer"), Domain::AppGroupDataContainer);
  EXPECT_EQ(domain_from_name("systemCrashLogs"), Domain::SystemCrashLogs);
  EXPECT_FALSE(domain_from_name("Temporary")) << "names are exact";
  EXPECT_EQ(wire_name(Domain::Temporary), "temporary");

  EXPECT_EQ(Orientation::from_wire("portraitUpsideDown"), Orientation{Orientation::Known::PortraitUpsideDown});
  EXPECT_EQ(Orientation::from_wire("faceDown"), Orientation{Orientation::Known::FaceDown});
  EXPECT_EQ(Orientation::from_wire("Portrait"), Orientation{std::string("Portrait")});
  EXPECT_EQ(Orientation::from_wire(""), Orientation{std::string()});

  EXPECT_EQ(user_interface_style_from_wire("dark"), UserInterfaceStyle::Dark);
  EXPECT_EQ(user_interface_style_from_wire("light"), UserInterfaceStyle::Light);
  EXPECT_EQ(failure([] { user_interface_style_from_wire("Dark"); }),
            "device response field `style` had an unexpected type or shape");

  EXPECT_EQ(plist_u64(Value(-1)), UINT64_MAX);
  EXPECT_EQ(plist_u64(Value(UINT64_MAX)), UINT64_MAX);
  EXPECT_EQ(plist_u64(Value(7)), 7u);
  EXPECT_FALSE(plist_u64(Value("7")));
}

TEST(ServiceRecords, ReadAsStructures) {
  const auto icon = AppIcon::from_value(Dictionary{{"width", 60}, {"height", 60}, {"data", Bytes{1}}});
  EXPECT_EQ(icon.data, Bytes{1});
  const auto scenario = LocationScenario::from_value(Dictionary{{"identifier", "City Run"}});
  EXPECT_FALSE(scenario.name);
  const auto capture = SysdiagnoseResponse::from_value(
      Dictionary{{"preferredFilename", "sysdiagnose.tar.gz"}, {"expectedLength", 12}, {"other", 1}});
  EXPECT_EQ(capture.debug(), "SysdiagnoseResponse { preferred_filename: \"sysdiagnose.tar.gz\", expected_length: 12 }");
  testing::expect_plist_refusals({
      {[] { AppIcon::from_value(Value(3)); }, "invalid type: integer, expected struct AppIcon"},
      {[] { LocationScenario::from_value(Value(Array{})); },
       "invalid type: sequence, expected struct LocationScenario"},
      {[] {
         AppIcon::from_value(Dictionary{{"width", 1}, {"height", 1}});
       },
       "missing field `data`"},
      {[] {
         SysdiagnoseResponse::from_value(Dictionary{{"preferredFilename", "x"}, {"expectedLength", -1}});
       },
       "invalid type: integer, expected u64"},
  });
}

TEST(Streaming, InputEnvelopeAndPushedReplies) {
  Uuid::Octets octets{};
  octets[0] = 0xAB;
  const Uuid side(octets);
  const xpc::XPCDictionary input = build_streaming_input(xpc::XPCObject("real"), side);
  EXPECT_EQ(
      xpc::XPCObject(input).debug(),
      xpc::XPCObject(xpc::XPCDictionary{{"actualInput", xpc::XPCObject("real")},
                                        {"streamProxy", xpc::XPCDictionary{{"sideChannel", xpc::XPCObject(side)}}}})
          .debug());

  const char* status = "CoreDevice.XPCMessageKey.sideChannelStatus";
  const Dictionary pushing{{"pushing", Dictionary{{"elements", Array{Value(1), Value("two")}}}}};
  auto batch = parse_stream_response(Dictionary{{status, pushing}});
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, (Array{Value(1), Value("two")}));
  EXPECT_FALSE(
      parse_stream_response(Dictionary{{status, Dictionary{{"finishStreaming", false}, {"pushing", pushing}}}}))
      << "finished, whatever else is there";
  struct Case {
    Value reply;
    const char* display;
  };
  const Case cases[] = {
      {Value(Array{}), "device response field `(root)` had an unexpected type or shape"},
      {Dictionary{{status, Dictionary{{"receivedError", "boom"}, {"finishStreaming", true}}}},
       "device returned an error: String(\"boom\")"},
      {Dictionary{{"CoreDevice.error", 3}}, "device returned an error: Integer(3)"},
      {Dictionary{}, "device response missing required field `sideChannelStatus`"},
      {Dictionary{{status, "x"}}, "device response field `sideChannelStatus` had an unexpected type or shape"},
      {Dictionary{{status, Dictionary{}}}, "device response missing required field `pushing`"},
      {Dictionary{{status, Dictionary{{"pushing", Dictionary{}}}}},
       "device response field `elements` had an unexpected type or shape"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure([&] { parse_stream_response(c.reply); }), c.display);
}

}  // namespace
}  // namespace pelorus::services::core_device
