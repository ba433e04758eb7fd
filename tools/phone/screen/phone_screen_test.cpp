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

// The centre of the first element with this label, as a person finds it on the screen.
Rect frameOf(const PhoneScreen& screen, const std::string& label) {
  for (const ScreenElement& e : screen.elements())
    if (e.label == label) return e.frame;
  ADD_FAILURE() << "no element " << label;
  return {};
}

void press(PhoneScreen& screen, const std::string& label) {
  const Rect r = frameOf(screen, label);
  screen.tap(r.centerX(), r.centerY());
}

TEST(PhoneScreen, NotesKeepsWhatWasTyped) {
  PhoneScreen screen;
  ASSERT_TRUE(screen.launch("com.apple.mobilenotes"));
  EXPECT_TRUE(screen.fieldFocused()) << "a new note is ready for typing";
  screen.type("milk");
  press(screen, "Save");
  screen.type("eggs");
  screen.enter();
  screen.type("bread");
  EXPECT_EQ(screen.notes(), (std::vector<std::string>{"eggs", "milk"}));
  screen.button("home");
  EXPECT_EQ(screen.notes(), (std::vector<std::string>{"bread", "eggs", "milk"})) << "leaving keeps the draft";
  screen.launch("com.apple.mobilenotes");
  EXPECT_EQ(screen.fieldText(), "");
  std::vector<std::string> labels;
  for (const ScreenElement& e : screen.elements()) labels.push_back(e.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"Status bar", "Notes", "Note", "Save", "bread", "eggs", "milk"}));
  screen.enter();
  EXPECT_EQ(screen.notes().size(), 3u) << "an empty note is not kept";
}

TEST(PhoneScreen, CalculatorComputesFromItsKeysAndTheKeyboard) {
  struct Case {
    std::vector<std::string> keys;  // labels of keys pressed, or "type:" and typed text
    std::string display;
  };
  const Case cases[] = {
      {{"1", "7", "multiply", "2", "3", "equals"}, "391"},
      {{"type:6*7="}, "42"},
      {{"type:12+3x2"}, "2"},
      {{"9", "divide", "0", "equals"}, "Error"},
      {{"type:7/2="}, "3.5"},
      {{"1", "minus", "4", "equals"}, "-3"},
      {{"1", "minus", "4", "equals", "multiply", "0", "equals"}, "0"},
      {{"5", "plus", "clear"}, "0"},
      {{"type:5+5=", "plus", "1", "equals"}, "11"},
  };
  for (const Case& c : cases) {
    PhoneScreen screen;
    ASSERT_TRUE(screen.launch("com.apple.calculator"));
    for (const std::string& key : c.keys) {
      if (key.starts_with("type:"))
        screen.type(key.substr(5));
      else
        press(screen, key);
    }
    EXPECT_EQ(screen.calculatorDisplay(), c.display) << testing::PrintToString(c.keys);
    EXPECT_EQ(frameOf(screen, "Result"), PhoneScreen::displayFrame());
  }
}

TEST(PhoneScreen, SettingsShowTheDevicesNameAndVersion) {
  PhoneScreen screen(PhoneScreen::defaultApps(), "Ada's iPhone");
  screen.launch("com.apple.Preferences");
  std::vector<std::pair<std::string, std::string>> rows;
  for (const ScreenElement& e : screen.elements())
    if (!e.value.empty()) rows.emplace_back(e.label, e.value);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Name", "Ada's iPhone"},
                                                                    {"iOS Version", kSystemVersion}}));
}

TEST(PhoneScreen, TheSwitcherShowsTheRecentAppsAndSwitches) {
  PhoneScreen screen;
  screen.button("switcher");
  EXPECT_EQ(screen.elements().at(1).label, "No recent apps");
  for (const char* bundle : {"com.apple.mobilenotes", "com.apple.calculator", "com.apple.Preferences"})
    screen.launch(bundle);
  screen.button("switcher");
  ASSERT_TRUE(screen.inSwitcher());
  std::vector<std::string> cards;
  for (const ScreenElement& e : screen.elements())
    if (e.role == "card") cards.push_back(e.label);
  EXPECT_EQ(cards, (std::vector<std::string>{"Settings", "Calculator", "Notes"}));
  press(screen, "Notes");
  ASSERT_NE(screen.frontApp(), nullptr);
  EXPECT_EQ(screen.frontApp()->name, "Notes");
  EXPECT_EQ(screen.recentApps().front()->name, "Notes");
  screen.button("switcher");
  screen.tap(5, PhoneScreen::kHeight - 5);
  EXPECT_TRUE(screen.onHome()) << "a tap beside the cards goes home";
}

TEST(PhoneScreen, SpotlightFindsAnAppByNameAndOpensIt) {
  PhoneScreen screen;
  screen.button("spotlight");
  ASSERT_TRUE(screen.inSpotlight());
  screen.type("ca");
  std::vector<std::string> hits;
  for (const KnownApp* app : screen.searchHits()) hits.push_back(app->name);
  EXPECT_EQ(hits, (std::vector<std::string>{"Calendar", "Camera", "Calculator"}));
  screen.erase();
  screen.erase();
  screen.type("Notes");
  ASSERT_TRUE(screen.enter());
  ASSERT_NE(screen.frontApp(), nullptr);
  EXPECT_EQ(screen.frontApp()->name, "Notes");
  screen.button("spotlight");
  screen.type("nothing like it");
  EXPECT_FALSE(screen.enter());
  EXPECT_TRUE(screen.inSpotlight());
}

}  // namespace
}  // namespace tools::phone::screen
