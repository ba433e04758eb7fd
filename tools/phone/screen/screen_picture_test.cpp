#include "tools/phone/screen/screen_picture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/phone/screen_checks.hpp"
#include "tools/phone/screen/png_picture.hpp"

namespace tools::phone::screen {
namespace {

using checks::Decoded;
using checks::keep;
using checks::near;
using checks::readBack;

TEST(ScreenPicture, TheHomeScreenShowsEachIconInItsColourWhereItsFrameSays) {
  PhoneScreen screen;
  const std::vector<std::uint8_t> png = encodePng(drawScreen(screen, "09:41"));
  keep("phone-home.png", png);
  const Decoded picture = readBack(png);
  ASSERT_EQ(picture.width, PhoneScreen::kWidth);
  ASSERT_EQ(picture.height, PhoneScreen::kHeight);
  for (std::size_t i = 0; i < screen.apps().size(); ++i) {
    SCOPED_TRACE(screen.apps()[i].name);
    const Rect icon = PhoneScreen::iconFrame(i);
    // Inside near the left edge (clear of the rounded corner and of the letter), and just outside.
    EXPECT_TRUE(near(picture.at(icon.x + 4, icon.centerY()), screen.apps()[i].colour));
    EXPECT_FALSE(near(picture.at(icon.x - 1, icon.centerY()), screen.apps()[i].colour));
    EXPECT_FALSE(near(picture.at(icon.x, icon.y), screen.apps()[i].colour)) << "corners are rounded";
  }
}

TEST(ScreenPicture, NamesAndTheClockAreDrawn) {
  PhoneScreen screen;
  const Decoded picture = readBack(encodePng(drawScreen(screen, "09:41")));
  const auto lit = [&](Rect area) {
    int count = 0;
    for (int y = area.y; y < area.y + area.height; ++y)
      for (int x = area.x; x < area.x + area.width; ++x) count += picture.at(x, y).red > 200;
    return count;
  };
  EXPECT_GT(lit(PhoneScreen::iconLabelFrame(0)), 20) << "the icon's name";
  EXPECT_GT(lit({0, 0, 120, PhoneScreen::kStatusBarHeight}), 20) << "the clock";
  EXPECT_EQ(lit({0, PhoneScreen::kHeight - 100, PhoneScreen::kWidth, 100}), 0) << "an empty wallpaper";
}

TEST(ScreenPicture, ATapOnAnIconChangesWhatTheScreenShows) {
  PhoneScreen screen;
  const Rect icon = PhoneScreen::iconFrame(6);
  const Decoded home = readBack(encodePng(drawScreen(screen, "09:41")));
  ASSERT_TRUE(screen.tap(icon.centerX(), icon.centerY()));
  screen.tap(PhoneScreen::fieldFrame().centerX(), PhoneScreen::fieldFrame().centerY());
  screen.type("hello");
  const std::vector<std::uint8_t> png = encodePng(drawScreen(screen, "09:42"));
  keep("phone-app.png", png);
  const Decoded app = readBack(png);
  EXPECT_FALSE(near(app.at(icon.x + 4, icon.centerY()), home.at(icon.x + 4, icon.centerY())));
  EXPECT_TRUE(near(app.at(2, PhoneScreen::kStatusBarHeight + 2), screen.apps()[6].colour)) << "the app's header";
  const Rect field = PhoneScreen::fieldFrame();
  int ink = 0;
  for (int x = field.x + 12; x < field.x + 80; ++x)
    for (int y = field.y; y < field.y + field.height; ++y) ink += app.at(x, y).red < 80;
  EXPECT_GT(ink, 20) << "the typed text";
  screen.button("lock");
  keep("phone-locked.png", encodePng(drawScreen(screen, "09:42")));
}

// Each app's screen, the switcher and Spotlight are drawn as screens of their own, each where its
// elements say.
TEST(ScreenPicture, EachAppScreenIsItsOwn) {
  PhoneScreen screen(PhoneScreen::defaultApps(), "Demo iPhone");
  const auto shot = [&](const char* name) {
    const std::vector<std::uint8_t> png = encodePng(drawScreen(screen, "09:41"));
    keep(name, png);
    return readBack(png);
  };
  screen.launch("com.apple.mobilenotes");
  screen.type("Buy milk");
  screen.enter();
  screen.type("Call Ada");
  const Decoded notes = shot("phone-app-notes.png");
  screen.launch("com.apple.calculator");
  screen.type("17*23=");
  const Decoded calculator = shot("phone-app-calculator.png");
  screen.launch("com.apple.Preferences");
  const Decoded settings = shot("phone-app-settings.png");
  screen.button("switcher");
  const Decoded switcher = shot("phone-switcher.png");
  screen.button("spotlight");
  screen.type("No");
  const Decoded spotlight = shot("phone-spotlight.png");

  const Rect note = PhoneScreen::noteFrame(0);
  EXPECT_TRUE(near(notes.at(note.x + 2, note.centerY()), {255, 255, 255})) << "the saved note's row";
  const Rect sign = PhoneScreen::keyFrame(0, 3), digit = PhoneScreen::keyFrame(0, 0);
  EXPECT_TRUE(near(calculator.at(sign.x + 8, sign.centerY()), screen.apps()[7].colour)) << "the operator keys";
  EXPECT_FALSE(near(calculator.at(digit.x + 8, digit.centerY()), screen.apps()[7].colour)) << "the digit keys";
  const Rect row = PhoneScreen::settingFrame(1);
  EXPECT_TRUE(near(settings.at(row.x + 4, row.centerY()), {255, 255, 255})) << "the version's row";
  const Rect card = PhoneScreen::cardFrame(0);
  EXPECT_TRUE(near(switcher.at(card.centerX(), card.y + 4), screen.apps()[3].colour)) << "Settings, the latest";
  const Rect hit = PhoneScreen::hitFrame(0);
  EXPECT_TRUE(near(spotlight.at(hit.x + 11, hit.centerY()), screen.apps()[0].colour)) << "Notes, the best hit";
  // Each differs from the others where the apps draw their content.
  const Decoded* pictures[] = {&notes, &calculator, &settings, &switcher, &spotlight};
  for (const Decoded* a : pictures)
    for (const Decoded* b : pictures) {
      if (a == b) continue;
      int differ = 0;
      for (int y = 120; y < 600; y += 6)
        for (int x = 0; x < PhoneScreen::kWidth; x += 6) differ += !near(a->at(x, y), b->at(x, y));
      EXPECT_GT(differ, 200);
    }
}

}  // namespace
}  // namespace tools::phone::screen
