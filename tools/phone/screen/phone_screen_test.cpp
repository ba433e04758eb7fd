#include "tools/phone/screen/phone_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tools::phone::screen {
namespace {

struct Step {
  std::string what;  // "tap", "type", "swipe-home", "button", "launch"
  int x = 0, y = 0;
  std::string text;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::string front;  // the front app's name, empty on the home screen
  std::string field;
  int presses;
  bool locked = false;
};

Step tapAt(Rect r) { return {"tap", r.centerX(), r.centerY(), ""}; }

void apply(PhoneScreen& screen, const Step& s) {
  if (s.what == "tap") screen.tap(s.x, s.y);
  if (s.what == "type") screen.type(s.text);
  if (s.what == "swipe-home")
    screen.swipe(PhoneScreen::kWidth / 2, PhoneScreen::kHeight - 5, PhoneScreen::kWidth / 2, PhoneScreen::kHeight / 2);
  if (s.what == "button") screen.button(s.text);
  if (s.what == "launch") screen.launch(s.text);
}

TEST(PhoneScreen, InputsChangeTheScreenAsAPhoneWould) {
  const Rect notes = PhoneScreen::iconFrame(0);
  const Rect sample = PhoneScreen::iconFrame(6);
  const Case cases[] = {
      {"a tap on an icon opens its app", {tapAt(notes)}, "Notes", "", 0},
      {"a tap on an icon's name opens its app", {tapAt(PhoneScreen::iconLabelFrame(6))}, "Sample", "", 0},
      {"a tap on an icon's last pixel opens it",
       {{"tap", notes.x + notes.width - 1, notes.y + notes.height - 1, ""}},
       "Notes",
       "",
       0},
      {"a tap between icons opens nothing", {{"tap", notes.x + notes.width + 1, notes.centerY(), ""}}, "", "", 0},
      {"typing without a focused field is dropped", {tapAt(sample), {"type", 0, 0, "lost"}}, "Sample", "", 0},
      {"typing goes into the tapped field",
       {tapAt(sample), tapAt(PhoneScreen::fieldFrame()), {"type", 0, 0, "hi "}, {"type", 0, 0, "there"}},
       "Sample",
       "hi there",
       0},
      {"a tap elsewhere ends the field's focus",
       {tapAt(sample), tapAt(PhoneScreen::fieldFrame()), {"tap", 5, 700, ""}, {"type", 0, 0, "x"}},
       "Sample",
       "",
       0},
      {"the button counts its presses",
       {tapAt(sample), tapAt(PhoneScreen::buttonFrame()), tapAt(PhoneScreen::buttonFrame())},
       "Sample",
       "",
       2},
      {"a swipe up from the bottom goes home", {tapAt(sample), {"swipe-home", 0, 0, ""}}, "", "", 0},
      {"the home button goes home", {tapAt(sample), {"button", 0, 0, "home"}}, "", "", 0},
      {"launch brings a known app to the front", {{"launch", 0, 0, "com.apple.mobilesafari"}}, "Safari", "", 0},
      {"launch of an unknown app changes nothing", {{"launch", 0, 0, "com.example.none"}}, "", "", 0},
      {"lock shows the lock screen", {tapAt(sample), {"button", 0, 0, "lock"}}, "Sample", "", 0, true},
      {"a tap wakes a locked phone on its home screen",
       {tapAt(sample), {"button", 0, 0, "lock"}, tapAt(notes)},
       "",
       "",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneScreen screen;
    for (const Step& s : c.steps) apply(screen, s);
    EXPECT_EQ(screen.frontApp() ? screen.frontApp()->name : "", c.front);
    EXPECT_EQ(screen.fieldText(), c.field);
    EXPECT_EQ(screen.buttonPresses(), c.presses);
    EXPECT_EQ(screen.locked(), c.locked);
  }
}

TEST(PhoneScreen, IconsLieInsideTheScreenAndApart) {
  PhoneScreen screen;
  for (std::size_t i = 0; i < screen.apps().size(); ++i) {
    const Rect a = PhoneScreen::iconFrame(i);
    EXPECT_TRUE(a.x >= 0 && a.y >= PhoneScreen::kStatusBarHeight && a.x + a.width <= PhoneScreen::kWidth &&
                PhoneScreen::iconLabelFrame(i).y + PhoneScreen::iconLabelFrame(i).height <= PhoneScreen::kHeight);
    for (std::size_t j = 0; j < i; ++j) {
      const Rect b = PhoneScreen::iconLabelFrame(j);
      EXPECT_FALSE(b.contains(a.centerX(), a.centerY())) << i << " under the name of " << j;
    }
  }
}

TEST(PhoneScreen, ElementsDescribeTheScreenInFront) {
  PhoneScreen screen;
  std::vector<ScreenElement> home = screen.elements();
  ASSERT_EQ(home.size(), 1 + screen.apps().size());
  EXPECT_EQ(home[1].role, "icon");
  EXPECT_EQ(home[1].label, "Notes");
  EXPECT_EQ(home[1].frame, PhoneScreen::iconFrame(0));

  screen.launch("com.valtric.sample");
  screen.tap(PhoneScreen::fieldFrame().centerX(), PhoneScreen::fieldFrame().centerY());
  screen.type("abc");
  std::vector<ScreenElement> app = screen.elements();
  ASSERT_EQ(app.size(), 4u);
  EXPECT_EQ(app[1].label, "Sample");
  EXPECT_EQ(app[2].role, "textField");
  EXPECT_EQ(app[2].value, "abc");
  EXPECT_EQ(app[3].role, "button");
}

TEST(PhoneScreen, EveryChangeMovesTheGenerationAndNothingElseDoes) {
  PhoneScreen screen;
  const auto before = screen.generation();
  screen.tap(1, PhoneScreen::kHeight - 1);  // nothing there
  screen.type("nothing focused");
  EXPECT_EQ(screen.generation(), before);
  screen.launch("com.apple.mobilenotes");
  EXPECT_GT(screen.generation(), before);
}

}  // namespace
}  // namespace tools::phone::screen
