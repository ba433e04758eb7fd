// What the app exports answer when the simulated phone refuses: the phone's own sentence behind the
// step's label, as the lower layers hand the failure to the reply, read through the C interface.

#include <nlohmann/json.hpp>

#include "tests/support/brindle/packages.hpp"
#include "tests/support/phone_road/phone_road.hpp"

namespace brindle_device::apps {
namespace {

using testing::take;

using AppFailures = tools::phone::road::OpenedRoad;

TEST_F(AppFailures, AnAppThePhoneLacksIsRefusedInThePhonesWords) {
  ASSERT_NE(device, nullptr);
  const std::string refused = R"({"ok":false,"error":"launch: The app \"com.example.none\" is not installed."})";
  EXPECT_EQ(take(br_device_launch(device, "com.example.none")), refused);
  EXPECT_EQ(take(br_device_activate(device, "com.example.none")), refused);
}

TEST_F(AppFailures, AnAppThePhoneHasButWillNotRunIsRefusedInThePhonesWords) {
  ASSERT_NE(device, nullptr);
  testing::PackageFolder packages;
  packages.file("Kept.app/Info.plist", testing::info_plist("com.valtric.kept"));
  const std::string folder = (packages.path() / "Kept.app").string();
  ASSERT_EQ(take(br_device_install(device, folder.c_str())), R"({"ok":true})");
  const auto launched = nlohmann::json::parse(take(br_device_launch(device, "com.valtric.kept")));
  EXPECT_EQ(launched["error"],
            R"(launch: The app "com.valtric.kept" is installed, but this phone runs only the apps it came with.)");
}

TEST_F(AppFailures, AFailedInstallCarriesThePhonesDescriptionOnce) {
  ASSERT_NE(device, nullptr);
  testing::PackageFolder packages;
  packages.file("Nameless.app/Info.plist", std::string_view(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleName</key><string>Nameless</string></dict></plist>)"));
  const std::string folder = (packages.path() / "Nameless.app").string();
  const auto installed = nlohmann::json::parse(take(br_device_install(device, folder.c_str())));
  EXPECT_EQ(installed["ok"], false);
  // The installer's answer holds no description member to pick out: the step's label and the
  // library error's debug form, quoted once, as they are.
  EXPECT_EQ(installed["error"], R"(install: ApplicationVerificationFailed("Info.plist names no CFBundleIdentifier"))");
}

}  // namespace
}  // namespace brindle_device::apps
