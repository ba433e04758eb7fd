// The app service of the simulated phone, driven by the device control library over the whole
// road: launches and activations bring the app to the front of the phone's screen.

#include <nlohmann/json.hpp>

#include "tests/support/brindle/packages.hpp"
#include "tests/support/phone/screen_checks.hpp"
#include "tests/support/phone_road/phone_road.hpp"

namespace tools::phone::device {
namespace {

using road::take;

// front() asks through onPhone, so the app state is read on the phone's side rather than from the
// test body. It hands back a copied string and no pointer leaves the lambda.
struct AppsRoad : road::OpenedRoad {
  std::string front() {
    return onPhone([this] {
      // No app in front gives a null pointer, which becomes "home", a word no bundle identifier
      // used here equals.
      const screen::KnownApp* app = apps->screen()->frontApp();
      return app ? app->bundleIdentifier : std::string("home");
    });
  }
};

// The process ids tell the calls apart: an activation must answer with the pid of the first
// launch, a second launch with a different one.
TEST_F(AppsRoad, ALaunchBringsTheAppToTheFrontAndAnActivationKeepsItsProcess) {
  ASSERT_NE(device, nullptr);
  const auto launched = nlohmann::json::parse(take(br_device_launch(device, "com.apple.mobilenotes")));
  ASSERT_EQ(launched["ok"], true) << launched.dump();
  EXPECT_EQ(front(), "com.apple.mobilenotes");

  const auto activated = nlohmann::json::parse(take(br_device_activate(device, "com.apple.mobilenotes")));
  EXPECT_EQ(activated["pid"], launched["pid"]) << "an activation leaves the running app alone";
  const auto relaunched = nlohmann::json::parse(take(br_device_launch(device, "com.apple.mobilenotes")));
  EXPECT_NE(relaunched["pid"], launched["pid"]) << "a launch ends the running copy first";

  // Safari has not been started in this test, so this activation has no process to keep. It must
  // still succeed and replace Notes in front.
  const auto other = nlohmann::json::parse(take(br_device_activate(device, "com.apple.mobilesafari")));
  EXPECT_EQ(other["ok"], true) << other.dump();
  EXPECT_EQ(front(), "com.apple.mobilesafari");
}

// A failed screenshot is recorded with ADD_FAILURE, which does not stop the test. The caller then
// gets an empty vector and has to check what it decodes before reading pixels.
std::vector<std::uint8_t> screenshot(BRDevice* device) {
  size_t length = 0;
  char* err = nullptr;
  std::uint8_t* data = br_device_screenshot(device, &length, &err);
  if (!data) ADD_FAILURE() << take(err);
  // The bytes are copied before br_bytes_free releases the library's buffer. With null data the
  // range runs from null to null, so the vector is empty whatever length holds.
  std::vector<std::uint8_t> out(data, data + (data ? length : 0));
  br_bytes_free(data, length);
  return out;
}

TEST_F(AppsRoad, ALaunchedAppIsDrawnInPlaceOfTheHomeScreen) {
  ASSERT_NE(device, nullptr);
  // Taken before the launch, since this picture is the baseline that the launched screen is
  // compared with.
  const std::vector<std::uint8_t> home = screenshot(device);
  checks::keep("phone-apps-home.png", home);
  ASSERT_EQ(nlohmann::json::parse(take(br_device_launch(device, "com.apple.MobileSMS")))["ok"], true);
  const std::vector<std::uint8_t> launched = screenshot(device);
  checks::keep("phone-apps-launched.png", launched);
  const checks::Decoded before = checks::readBack(home), after = checks::readBack(launched);
  // The assertion is fatal so that no pixel is looked up in a picture that did not decode.
  ASSERT_GT(after.width, 0) << "libpng reads the screenshot";
  // The app screen's title bar is drawn in the app's colour, where the home screen has none.
  const screen::Colour messages = screen::PhoneScreen::defaultApps()[2].colour;
  // Entry 2 of defaultApps() has to stay the app launched above, com.apple.MobileSMS; after a
  // reordering the colour compared would be another app's. The pixel sampled lies two to the right
  // of and two below the title bar's corner.
  const screen::Rect title = screen::PhoneScreen::titleFrame();
  // Without this check the next one would prove little, as the colour could have been at that spot
  // on the home screen already.
  EXPECT_FALSE(checks::near(before.at(title.x + 2, title.y + 2), messages));
  EXPECT_TRUE(checks::near(after.at(title.x + 2, title.y + 2), messages));
}

// The reply is searched as text for three parts: the failure flag, the "launch: " prefix naming
// the step, and the reason. The last check makes sure that the refusal left no app in front.
TEST_F(AppsRoad, AnAppThePhoneDoesNotHaveIsRefusedAndTheScreenStaysHome) {
  ASSERT_NE(device, nullptr);
  const std::string reply = take(br_device_launch(device, "com.example.missing"));
  EXPECT_NE(reply.find(R"("ok":false)"), std::string::npos) << reply;
  EXPECT_NE(reply.find("launch: "), std::string::npos) << reply;
  EXPECT_NE(reply.find("not installed"), std::string::npos) << reply;
  EXPECT_EQ(front(), "home");
}

TEST_F(AppsRoad, TheElementsAreThoseOfTheScreenAsItStands) {
  ASSERT_NE(device, nullptr);
  // Builds the expected list from the phone's current screen at each call, so the same lambda
  // serves for the home screen and, after the launch, for the app's screen.
  const auto expected = [this] {
    nlohmann::json out = nlohmann::json::array();
    for (const screen::ScreenElement& e : onPhone([this] { return apps->screen()->elements(); }))
      out.push_back({{"caption", apps::AccessibilityService::caption(e)},
                     {"identifier", apps::AccessibilityService::identifier(e)}});
    return out;
  };
  const auto home = nlohmann::json::parse(take(br_device_elements(device, 50)));
  ASSERT_EQ(home["ok"], true) << home.dump();
  // The limit of 50 is above the number of elements, so the walk ends by coming round and not by
  // the limit.
  EXPECT_EQ(home["ended"], "round");
  EXPECT_EQ(home["elements"], expected());
  // expected() uses the phone's own caption code, so a mistake there would show on both sides of
  // the comparison. A fixed caption pins the result down, as the "textField" identifier does
  // below.
  EXPECT_EQ(home["elements"][1]["caption"], "Notes");

  take(br_device_launch(device, "com.apple.mobilenotes"));
  const auto app = nlohmann::json::parse(take(br_device_elements(device, 50)));
  EXPECT_EQ(app["elements"], expected()) << app.dump();
  EXPECT_EQ(app["elements"][2]["identifier"], "textField");
  // A limit of 2 is smaller than the screen's list, which already has an element at index 2, so
  // the walk must stop early with exactly two elements.
  const auto two = nlohmann::json::parse(take(br_device_elements(device, 2)));
  EXPECT_EQ(two["ended"], "limit");
  EXPECT_EQ(two["elements"].size(), 2u);
}

TEST_F(AppsRoad, APasteLeavesItsTextOnTheGeneralPasteboard) {
  ASSERT_NE(device, nullptr);
  br_device_bare_inputs(device, true);
  // The text mixes ASCII, an umlaut of two UTF-8 bytes and an emoji of four, which needs a
  // surrogate pair in UTF-16. A road that counts characters as bytes or cuts at 16 bits would
  // change it.
  const std::string text = "zwölf Boxkämpfer \U0001F600";
  const std::string reply = take(br_device_paste(device, text.c_str()));
  // Only the absence of a pasteboard complaint is asked of the reply; the proof of the paste is
  // the text read from the phone on the next line.
  EXPECT_EQ(reply.find("pasteboard"), std::string::npos) << reply;
  EXPECT_EQ(onPhone([this] { return apps->pasteboard().text(); }), text);
}

// Covers both package forms. Each is stored under the bundle identifier from its Info.plist and
// not under its file name: Demo.ipa becomes com.valtric.demo.ipa, and Folder.app becomes
// com.valtric.folder.app.
TEST_F(AppsRoad, AnIpaAndAnAppFolderInstallIntoThePhonesFolder) {
  ASSERT_NE(device, nullptr);
  brindle_device::testing::PackageFolder packages;
  const std::string ipa = packages.file(
      "Demo.ipa", brindle_device::testing::python_zip("put('Payload/Demo.app/Info.plist', plist('com.valtric.demo'))"));
  const std::string installed = take(br_device_install(device, ipa.c_str()));
  EXPECT_EQ(installed, R"({"ok":true})");
  packages.file("Folder.app/Info.plist", brindle_device::testing::info_plist("com.valtric.folder", true));
  // The nested file of 3,000,000 bytes shows, by its size on the phone, that subfolders are kept
  // and that a long transfer is not cut short.
  packages.file("Folder.app/Sub/data.bin", std::string(3000000, 'x'));
  // This local hides the fixture's member of the same name. Below, `this->folder` is the phone's
  // folder, while plain `folder` is the package on the Mac's side.
  const std::string folder = (packages.path() / "Folder.app").string();
  EXPECT_EQ(take(br_device_install(device, folder.c_str())), R"({"ok":true})");

  const auto apps_now = onPhone([this] { return apps->installation().installed(); });
  ASSERT_EQ(apps_now.count("com.valtric.demo"), 1u);
  EXPECT_TRUE(std::filesystem::is_regular_file(this->folder / "Applications" / "com.valtric.demo.ipa"));
  ASSERT_EQ(apps_now.count("com.valtric.folder"), 1u);
  EXPECT_EQ(std::filesystem::file_size(this->folder / "Applications" / "com.valtric.folder.app" / "Sub" / "data.bin"),
            3000000u);
  EXPECT_TRUE(std::filesystem::is_empty(this->folder / "Media" / "PublicStaging")) << "what was staged moved in";

  EXPECT_EQ(take(br_device_install(device, ipa.c_str())), R"({"ok":true})") << "an app installs again over itself";
  // Being installed is not enough to run: the launch of an installed package gets its own message,
  // different from the "not installed" of an unknown app.
  const std::string launched = take(br_device_launch(device, "com.valtric.demo"));
  EXPECT_NE(launched.find("is installed, but this phone runs only the apps it came with"), std::string::npos)
      << launched;
}

TEST_F(AppsRoad, AnInstallStopsTheAppsRunningProcessesFirst) {
  ASSERT_NE(device, nullptr);
  brindle_device::testing::PackageFolder packages;
  packages.file("Sample.app/Info.plist", brindle_device::testing::info_plist("com.valtric.sample"));
  // The launch succeeds with nothing installed yet, so com.valtric.sample is among the apps the
  // phone starts with. It has to be running here, or the install would have no process to end.
  ASSERT_EQ(nlohmann::json::parse(take(br_device_launch(device, "com.valtric.sample")))["ok"], true);
  const std::string folder = (packages.path() / "Sample.app").string();
  EXPECT_EQ(take(br_device_install(device, folder.c_str())), R"({"ok":true})");
  EXPECT_EQ(front(), "home") << "the running app was ended";
  EXPECT_TRUE(onPhone([this] { return apps->appService().processes().empty(); }));
}

TEST_F(AppsRoad, APackageWhoseInsideDiffersFromItsNameIsRefused) {
  ASSERT_NE(device, nullptr);
  brindle_device::testing::PackageFolder packages;
  // The folder is named like an app but holds only a readme, so there is no Info.plist to take an
  // identifier from.
  packages.file("Empty.app/readme", std::string("no Info.plist"));
  const std::string folder = (packages.path() / "Empty.app").string();
  const std::string reply = take(br_device_install(device, folder.c_str()));
  EXPECT_NE(reply.find("install: "), std::string::npos) << reply;
  EXPECT_TRUE(onPhone([this] { return apps->installation().installed().empty(); }));
  bool named = false;
  // One line naming the file is enough; `|=` keeps an earlier hit when later lines do not match.
  for (const std::string& line : logged()) named |= line.find("Info.plist") != std::string::npos;
  EXPECT_TRUE(named) << "the phone's log says why";
}

}  // namespace
}  // namespace tools::phone::device
