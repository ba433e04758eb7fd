// The Mac's device control library drives the simulated phone's screen through its services: the
// display information, a key frame of its video stream (decoded by FFmpeg), a screenshot (read by
// libpng), and taps, typing, swipes and buttons that change what the screen shows.
#include <nlohmann/json.hpp>

#include <functional>

#include "tests/support/phone/screen_checks.hpp"
#include "tests/support/phone_road/phone_road.hpp"
#include "tools/phone/display/springboard_service.hpp"
#include "tools/phone/screen/screen_picture.hpp"

namespace tools::phone::device {
namespace {

using checks::near;
using checks::readBack;
using road::take;

constexpr screen::Colour kAppBackground{242, 242, 247};

// Whether an input reply says the input went through.
::testing::AssertionResult ok(const std::string& reply) {
  const auto json = nlohmann::json::parse(reply, nullptr, false);
  if (json.is_object() && json.value("ok", false)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << reply;
}

struct ScreenRoad : road::OpenedRoad {
  std::vector<std::uint8_t> bytes(std::uint8_t* (*call)(BRDevice*, size_t*, char**)) {
    size_t length = 0;
    char* err = nullptr;
    std::uint8_t* data = call(device, &length, &err);
    if (!data) ADD_FAILURE() << take(err);
    std::vector<std::uint8_t> out(data, data + (data ? length : 0));
    br_bytes_free(data, length);
    return out;
  }
  checks::Decoded screenshot() { return readBack(bytes(br_device_screenshot)); }
  screen::PhoneScreen model() {
    return onPhone([this] { return *tunnels->screen(); });
  }
  // Runs one input of the library and waits until the screen has taken `inputs` more.
  std::string input(std::uint64_t inputs, const std::function<char*()>& call) {
    const std::uint64_t before = model().inputs();
    std::string reply = take(call());
    EXPECT_TRUE(waitOnPhone([&] { return tunnels->screen()->inputs() >= before + inputs; })) << reply;
    return reply;
  }
  // A tap at the centre of pixel (x, y), as fractions of the screen.
  std::string tapPixel(int x, int y) {
    return input(1, [&] {
      return br_device_tap(device, (x + 0.5) / screen::PhoneScreen::kWidth, (y + 0.5) / screen::PhoneScreen::kHeight);
    });
  }
};

TEST_F(ScreenRoad, TheLibraryReadsTheScreenSizeAndWayAndDecodesAKeyFrameWithFFmpeg) {
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(take(br_device_screen(device)), R"({"ok":true,"width":360,"height":780})");
  EXPECT_EQ(br_device_way(device), display::kPortrait) << "SpringBoard keeps the phone upright";
  const std::vector<std::uint8_t> key = bytes(br_device_keyframe);
  ASSERT_FALSE(key.empty());
  checks::FfmpegDecoder decoder;
  const std::vector<std::uint8_t> luma = decoder.decode(key);
  ASSERT_EQ(decoder.width(), screen::PhoneScreen::kWidth);
  ASSERT_EQ(decoder.height(), screen::PhoneScreen::kHeight);
  const screen::Rect icon = screen::PhoneScreen::iconFrame(1);
  const int seen = luma[static_cast<std::size_t>(icon.centerY()) * screen::PhoneScreen::kWidth + icon.x + 4];
  EXPECT_NEAR(seen, checks::expectedLuma(model().apps()[1].colour), 10) << "the second icon where it is drawn";
}

// Further looks ask the running stream for a key frame as the phone's display service wants it
// asked (not within 1.05 s of the last key picture it answered with, with the source description
// "brindle"); the third look's request follows an answered one.
TEST_F(ScreenRoad, FurtherLooksAreAnsweredOnTheRunningStream) {
  ASSERT_NE(device, nullptr);
  for (int look = 0; look < 3; ++look) EXPECT_FALSE(bytes(br_device_keyframe).empty()) << "look " << look;
  const auto info = nlohmann::json::parse(take(br_device_info(device)));
  EXPECT_EQ(info["stream"]["starts"], 1) << info.dump();
  EXPECT_EQ(info["stream"]["keyframesAnswered"], 2) << info.dump();
  for (const auto& line : logged()) EXPECT_EQ(line.find("refused"), std::string::npos) << line;
}

TEST_F(ScreenRoad, AScreenshotIsTheScreenAsDrawnAndReadsWithLibpng) {
  ASSERT_NE(device, nullptr);
  const std::vector<std::uint8_t> png = bytes(br_device_screenshot);
  checks::keep("phone-road-home.png", png);
  const checks::Decoded picture = readBack(png);
  ASSERT_EQ(picture.width, screen::PhoneScreen::kWidth);
  ASSERT_EQ(picture.height, screen::PhoneScreen::kHeight);
  const screen::Rect icon = screen::PhoneScreen::iconFrame(0);
  EXPECT_TRUE(near(picture.at(icon.x + 4, icon.centerY()), model().apps()[0].colour));
}

// A tap on the first or last pixel of an icon opens its app; one pixel outside does not.
TEST_F(ScreenRoad, ATapLandsOnThePixelTheLibraryMeant) {
  ASSERT_NE(device, nullptr);
  const screen::Rect icon = screen::PhoneScreen::iconFrame(2);
  struct Case {
    int x, y;
    bool opens;
  } cases[] = {
      {icon.x - 1, icon.centerY(), false},     {icon.x, icon.centerY(), true},
      {icon.x + icon.width - 1, icon.y, true}, {icon.x + icon.width, icon.y + 1, false},
      {icon.centerX(), icon.y - 1, false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ok(tapPixel(c.x, c.y)));
    const checks::Decoded picture = screenshot();
    ASSERT_EQ(picture.width, screen::PhoneScreen::kWidth);
    const bool open =
        near(picture.at(screen::PhoneScreen::kWidth / 2, screen::PhoneScreen::kHeight / 2), kAppBackground);
    EXPECT_EQ(open, c.opens) << "a tap at pixel " << c.x << "," << c.y;
    if (open) {
      EXPECT_EQ(model().frontApp()->name, "Messages");
      EXPECT_TRUE(ok(input(1, [&] { return br_device_button(device, "home"); })));
    }
  }
  EXPECT_TRUE(model().onHome());
}

TEST_F(ScreenRoad, TypedAndPastedTextLandsInTheFieldAndASwipeUpFromTheBottomGoesHome) {
  ASSERT_NE(device, nullptr);
  const screen::Rect icon = screen::PhoneScreen::iconFrame(0);
  EXPECT_TRUE(ok(tapPixel(icon.centerX(), icon.centerY())));
  const screen::Rect field = screen::PhoneScreen::fieldFrame();
  EXPECT_TRUE(ok(tapPixel(field.centerX(), field.centerY())));
  EXPECT_TRUE(ok(input(14, [&] { return br_device_type(device, "Hi there, 5 A!"); })));
  EXPECT_EQ(model().fieldText(), "Hi there, 5 A!");
  checks::keep("phone-road-typed.png", bytes(br_device_screenshot));
  EXPECT_TRUE(ok(input(2, [&] { return br_device_type(device, "\b\b"); })));
  EXPECT_EQ(model().fieldText(), "Hi there, 5 ");
  EXPECT_TRUE(ok(input(1, [&] { return br_device_paste(device, "and a pasted word"); })));
  EXPECT_EQ(model().fieldText(), "Hi there, 5 and a pasted word");

  EXPECT_TRUE(ok(input(1, [&] { return br_device_swipe(device, 300, 0.5, 0.99, 0.5, 0.5); })));
  EXPECT_TRUE(model().onHome());
  std::lock_guard lock(mutex);
  for (const auto& line : lines) EXPECT_EQ(line.find("ended"), std::string::npos) << line;
}

TEST_F(ScreenRoad, TheAppSwitcherShowsTheRecentApps) {
  ASSERT_NE(device, nullptr);
  const screen::Rect icon = screen::PhoneScreen::iconFrame(0);
  EXPECT_TRUE(ok(tapPixel(icon.centerX(), icon.centerY())));
  EXPECT_TRUE(ok(input(2, [&] { return br_device_button(device, "appswitcher"); })));
  const screen::PhoneScreen shown = model();
  EXPECT_TRUE(shown.inSwitcher()) << "the two presses of the home button came close enough";
  ASSERT_FALSE(shown.recentApps().empty());
  EXPECT_EQ(shown.recentApps().front()->name, "Notes");
}

}  // namespace
}  // namespace tools::phone::device
