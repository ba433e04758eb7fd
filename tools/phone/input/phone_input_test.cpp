/*
 * Drives PhoneInput with made-up touch reports and key or button events, and judges each outcome
 * by what the shared PhoneScreen then shows. The fixture turns pixel positions into the 16-bit
 * fractions a report carries, so a test can speak in pixels. Time comes from a plain variable the
 * tests advance by hand, which makes double-press timing exact and needs no sleeping.
 */
#include "tools/phone/input/phone_input.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tools::phone::input {
namespace {

// A fraction of the screen as the Mac's touch reports carry it.
std::uint16_t coordinate(double fraction) { return static_cast<std::uint16_t>(std::lround(fraction * 65535.0)); }

// `input` is built from `screen` and its clock reads `now`, so both are declared, and thus
// initialised, before it. The clock reads `now` through `this` on each call, so a later `now +=
// ...` takes effect at once.
struct Input : ::testing::Test {
  std::shared_ptr<screen::PhoneScreen> screen = std::make_shared<screen::PhoneScreen>();
  double now = 100;
  PhoneInput input{screen, {}, [this] { return now; }};

  // Aims at the middle of a pixel, hence the added 0.5: pixel 0 becomes 0.5 / width, not the edge
  // at 0. Rounding to 16 bits then cannot tip the position into a neighbouring pixel.
  void finger(bool touching, int x, int y, std::uint8_t identity = 0) {
    input.touch({{identity, touching, coordinate((x + 0.5) / screen::PhoneScreen::kWidth),
                  coordinate((y + 0.5) / screen::PhoneScreen::kHeight)}});
  }
  void tap(int x, int y) {
    finger(true, x, y);
    finger(false, x, y);
  }
  // Keys carry true and 0 in the first two places; the button tests below send false and 0x0C
  // there instead.
  void key(std::uint64_t usage, bool released) { input.indigo({true, 0, usage, released}); }
  void press(std::uint64_t usage) {
    key(usage, false);
    key(usage, true);
  }
};

TEST_F(Input, EveryPixelCentreComesBackAsThatPixel) {
  for (int x = 0; x < screen::PhoneScreen::kWidth; ++x)
    ASSERT_EQ(PhoneInput::pixelOf(coordinate((x + 0.5) / screen::PhoneScreen::kWidth), screen::PhoneScreen::kWidth), x);
  for (int y = 0; y < screen::PhoneScreen::kHeight; ++y)
    ASSERT_EQ(PhoneInput::pixelOf(coordinate((y + 0.5) / screen::PhoneScreen::kHeight), screen::PhoneScreen::kHeight),
              y);
  // 65535 is the fraction 1.0, which scales to the width itself, one past the last column, so the
  // result has to be held at width - 1.
  EXPECT_EQ(PhoneInput::pixelOf(65535, screen::PhoneScreen::kWidth), screen::PhoneScreen::kWidth - 1);
  EXPECT_EQ(PhoneInput::pixelOf(0, screen::PhoneScreen::kWidth), 0);
}

TEST_F(Input, AFingerLiftedInPlaceTapsWhereItWentDown) {
  const screen::Rect icon = screen::PhoneScreen::iconFrame(3);
  finger(true, icon.centerX(), icon.centerY());
  EXPECT_TRUE(screen->onHome()) << "nothing happens until the finger lifts";
  // The finger drifts by 3 and then 4 pixels before lifting, which must still count as a tap and
  // not as a swipe.
  finger(true, icon.centerX() + 3, icon.centerY() + 2);
  finger(false, icon.centerX() + 4, icon.centerY() + 2);
  ASSERT_NE(screen->frontApp(), nullptr);
  EXPECT_EQ(screen->frontApp()->name, "Settings");
}

TEST_F(Input, AFingerMovedUpFromTheBottomSwipesHome) {
  screen->launch("com.apple.mobilenotes");
  finger(true, 180, screen::PhoneScreen::kHeight - 5);
  finger(true, 180, 600);
  finger(false, 180, 400);
  EXPECT_TRUE(screen->onHome());
}

TEST_F(Input, ALiftWithoutADownAndASecondFingerAreTheirOwn) {
  // A lift with no earlier touch has no gesture to finish, so the input count stays at 0.
  finger(false, 10, 10);
  EXPECT_EQ(screen->inputs(), 0u);
  const screen::Rect icon = screen::PhoneScreen::iconFrame(0);
  // Finger 1 goes down and never lifts. Its unfinished gesture must neither disturb finger 0's tap
  // nor be counted, so one input is expected at the end.
  finger(true, 5, 700, 1);
  tap(icon.centerX(), icon.centerY());
  EXPECT_EQ(screen->frontApp()->name, "Notes") << "finger 0 tapped while finger 1 stayed down";
  EXPECT_EQ(screen->inputs(), 1u);
}

TEST_F(Input, KeysTypeIntoTheFocusedFieldWithShiftAndBackspace) {
  screen->launch("com.apple.mobilenotes");
  const screen::Rect field = screen::PhoneScreen::fieldFrame();
  tap(field.centerX(), field.centerY());
  ASSERT_TRUE(screen->fieldFocused());
  // USB HID keyboard usages: 0x0B is h, 0x0C i, 0x2C space, 0x1E the 1 key, 0x27 the 0 key, 0x38
  // slash and 0x2D minus. Shift turns h, 1 and slash into H, ! and ?, which gives "Hi !0?-".
  struct Typed {
    std::uint64_t usage;
    bool shift;
  } keys[] = {{0x0B, true}, {0x0C, false}, {0x2C, false}, {0x1E, true}, {0x27, false}, {0x38, true}, {0x2D, false}};
  for (const Typed& k : keys) {
    // Shift (0xE1) is released after each shifted key; left down, it would make the following i a
    // capital.
    if (k.shift) key(0xE1, false);
    press(k.usage);
    if (k.shift) key(0xE1, true);
  }
  EXPECT_EQ(screen->fieldText(), "Hi !0?-");
  press(0x2A);
  EXPECT_EQ(screen->fieldText(), "Hi !0?");
  key(0xE3, false);
  press(0x19);
  key(0xE3, true);
  EXPECT_EQ(screen->fieldText(), "Hi !0?") << "command-V is no letter, and with no pasteboard pastes nothing";
}

TEST_F(Input, CommandVTypesWhatIsOnThePasteboard) {
  std::optional<std::string> pasteboard;
  // A second input on the same screen, this one with a pasteboard. The lambda captures by
  // reference, so the text assigned further down is seen by the next paste.
  PhoneInput pasting(screen, [&] { return pasteboard; });
  screen->launch("com.apple.mobilenotes");
  const screen::Rect field = screen::PhoneScreen::fieldFrame();
  screen->tap(field.centerX(), field.centerY());
  const auto commandV = [&] {
    // Command goes down before V and comes up after it, since V counts as a paste only while
    // command is held.
    for (auto [usage, released] : {std::pair{0xE3, false}, {0x19, false}, {0x19, true}, {0xE3, true}})
      pasting.indigo({true, 0, std::uint64_t(usage), released});
  };
  commandV();
  EXPECT_EQ(screen->fieldText(), "") << "an empty pasteboard";
  pasteboard = "naïve text";
  // Two pastes in a row show that the text is added to the field and does not replace what is
  // there.
  commandV();
  commandV();
  EXPECT_EQ(screen->fieldText(), "naïve textnaïve text");
}

TEST_F(Input, TheHomeAndSideButtonsGoHomeAndLock) {
  screen->launch("com.apple.camera");
  input.indigo({false, 0x0C, 0x40, false});
  input.indigo({false, 0x0C, 0x40, true});
  EXPECT_TRUE(screen->onHome());
  // The side button locks on the press alone; no release is sent before the check.
  input.indigo({false, 0x0C, 0x30, false});
  EXPECT_TRUE(screen->locked());
  input.indigo({false, 0x0C, 0xE9, false});
  EXPECT_TRUE(screen->locked()) << "volume leaves the lock";
}

TEST_F(Input, TheHomeButtonPressedTwiceShowsTheSwitcher) {
  const auto home = [&] {
    input.indigo({false, 0x0C, 0x40, false});
    input.indigo({false, 0x0C, 0x40, true});
  };
  screen->launch("com.apple.calculator");
  home();
  // 0.14 seconds after the first press still falls within the double-press window.
  now += 0.14;
  home();
  EXPECT_TRUE(screen->inSwitcher());
  ASSERT_EQ(screen->recentApps().size(), 1u);
  // Moves well past the window, so that the next press starts afresh and does not pair with the
  // one before.
  now += 2;
  home();
  now += PhoneInput::kDoublePress + 0.1;
  home();
  EXPECT_TRUE(screen->onHome()) << "two presses far apart only go home";
}

TEST_F(Input, ReturnAndCommandSpaceReachTheScreen) {
  key(0xE3, false);
  press(0x2C);
  key(0xE3, true);
  ASSERT_TRUE(screen->inSpotlight());
  // HID letters run on from 0x04 for a, so 0x0F is the twelfth letter, l.
  for (std::uint64_t usage : {0x06, 0x04, 0x0F, 0x06}) press(usage);  // "calc"
  press(0x28);
  ASSERT_NE(screen->frontApp(), nullptr);
  EXPECT_EQ(screen->frontApp()->name, "Calculator");
  // The digit usages run from 0x1E for 1, so 0x24 is 7 and 0x20 is 3. Return then acts as the
  // equals key, and 7 - 3 shows 4.
  for (std::uint64_t usage : {0x24, 0x2D, 0x20}) press(usage);  // "7-3"
  press(0x28);
  EXPECT_EQ(screen->calculatorDisplay(), "4");
}

}  // namespace
}  // namespace tools::phone::input
