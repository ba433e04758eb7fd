#include "connection/connection_error.hpp"

#include <gtest/gtest.h>

namespace pelorus {
namespace {

struct DeviceErrorCase {
  const char* text;
  plist::Dictionary reply;
  std::optional<const char*> debug;  // nothing: no variant
};

class FromDeviceErrorType : public ::testing::TestWithParam<DeviceErrorCase> {};

TEST_P(FromDeviceErrorType, Maps) {
  const auto& c = GetParam();
  auto error = from_device_error_type(c.text, c.reply);
  if (!c.debug) {
    EXPECT_FALSE(error) << error->debug();
    return;
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(error->debug(), *c.debug);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FromDeviceErrorType,
    ::testing::Values(
        DeviceErrorCase{
            "Error Domain=X Code=1 \"x\" UserInfo={NSDebugDescription=Canceled by user.}", {}, "CanceledByUser"},
        DeviceErrorCase{"it said: Developer mode is not enabled. sorry", {}, "DeveloperModeNotEnabled"},
        DeviceErrorCase{"DeviceLocked", {}, "DeviceLocked"}, DeviceErrorCase{"GetProhibited", {}, "GetProhibited"},
        DeviceErrorCase{"GetProhibitedX", {}, std::nullopt}, DeviceErrorCase{" InvalidHostID", {}, std::nullopt},
        DeviceErrorCase{"InvalidHostID", {}, "InvalidHostID"},
        DeviceErrorCase{"SessionInactive", {}, "SessionInactive"},
        DeviceErrorCase{"MalformedCommand", {}, "MalformedCommand"},
        DeviceErrorCase{"UnsupportedWatchKey", {}, "UnsupportedWatchKey"},
        DeviceErrorCase{"InternalError", {}, "InternalError(\"No context\")"},
        DeviceErrorCase{"InternalError", {{"DetailedError", 5}}, "InternalError(\"No context\")"},
        DeviceErrorCase{"InternalError", {{"DetailedError", "disk full"}}, "InternalError(\"disk full\")"},
        DeviceErrorCase{"InternalError",
                        {{"DetailedError", "There is no matching entry in the device map for /private/var/mnt"}},
                        "ImageNotMounted"},
        DeviceErrorCase{"ApplicationVerificationFailed", {}, "ApplicationVerificationFailed(\"No context\")"},
        DeviceErrorCase{"ApplicationVerificationFailed",
                        {{"ErrorDescription", "bad signature"}},
                        "ApplicationVerificationFailed(\"bad signature\")"},
        DeviceErrorCase{"Canceled by user.", {}, std::nullopt}, DeviceErrorCase{"", {}, std::nullopt}));

}  // namespace
}  // namespace pelorus
