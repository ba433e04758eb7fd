// The simulated phone's screen as a model: a home screen of app icons, the apps (Notes keeps notes,
// Calculator computes, Settings tells the device's name and version, the rest show a text field
// and a button), the app switcher, Spotlight and a status bar. Inputs arrive in pixels of the
// screen and change it as a phone would; the layout is exposed so that drawing, hit tests and
// accessibility agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools::phone::screen {

// The system version the phone reports, and shows in Settings.
inline constexpr const char* kSystemVersion = "17.5.1";

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
  int centerX() const { return x + width / 2; }
  int centerY() const { return y + height / 2; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// What an app's screen is made of.
enum class AppKind { notes, calculator, settings, plain };

// An app the phone knows: what the app service lists and the home screen shows.
struct KnownApp {
  std::string bundleIdentifier;
  std::string name;
  Colour colour;
  AppKind kind = AppKind::plain;
};

// An accessibility element: what a user sees there, and where.
struct ScreenElement {
  std::string role;  // "icon", "textField", "button", "label", "statusBar", "card"
  std::string label;
  std::string value;
  Rect frame;
};

// One key of the calculator: what it shows, what accessibility calls it, and what it does in the
// keyboard's signs.
struct CalculatorKey {
  const char* face;
  const char* label;
  const char* action;
};

class PhoneScreen {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 780;
  static constexpr int kStatusBarHeight = 36;
  static constexpr std::size_t kCalculatorRows = 4, kCalculatorColumns = 4;
  static constexpr std::size_t kMostNotesShown = 9;
  static constexpr std::size_t kMostCards = 4;

  explicit PhoneScreen(std::vector<KnownApp> apps = defaultApps(), std::string deviceName = "Valtric Phone");

  static std::vector<KnownApp> defaultApps();
  static const CalculatorKey& calculatorKey(std::size_t row, std::size_t column);

  const std::vector<KnownApp>& apps() const { return apps_; }
  const std::string& deviceName() const { return deviceName_; }
  // The app in front, none on the home screen, in the switcher and in Spotlight.
  const KnownApp* frontApp() const;
  bool onHome() const { return !front_ && !switcher_ && !spotlight_; }
  bool inSwitcher() const { return switcher_; }
  bool inSpotlight() const { return spotlight_; }
  // The focused app's text field (Notes' note, the plain apps' field) or Spotlight's query.
  const std::string& fieldText() const { return spotlight_ ? query_ : field_; }
  bool fieldFocused() const { return focused_; }
  int buttonPresses() const { return presses_; }
  // The saved notes, the newest first.
  const std::vector<std::string>& notes() const { return notes_; }
  const std::string& calculatorDisplay() const { return display_; }
  // The apps that were in front, the latest first.
  std::vector<const KnownApp*> recentApps() const;
  // Spotlight's hits for its query, the best first.
  std::vector<const KnownApp*> searchHits() const;
  // Every change counts once; a picture of the same generation is the same picture.
  std::uint64_t generation() const { return generation_; }
  // Every touch, key and button that reached the screen, whether it changed anything or not.
  std::uint64_t inputs() const { return inputs_; }

  // Where each thing is drawn.
  static Rect iconFrame(std::size_t index);
  static Rect iconLabelFrame(std::size_t index);
  static Rect titleFrame();
  static Rect fieldFrame();
  static Rect buttonFrame();
  static Rect statusBarFrame();
  static Rect noteFrame(std::size_t index);
  static Rect displayFrame();
  static Rect keyFrame(std::size_t row, std::size_t column);
  static Rect settingFrame(std::size_t index);
  static Rect cardFrame(std::size_t index);
  static Rect searchFrame();
  static Rect hitFrame(std::size_t index);

  // A touch at a pixel; true when it hit something that reacts.
  bool tap(int x, int y);
  // A swipe up from the bottom edge goes home, as on a phone without a home button.
  bool swipe(int x1, int y1, int x2, int y2);
  // Typed text goes into the focused field (or the calculator's keys); false when none takes it.
  bool type(const std::string& text);
  // Backspace: the focused field loses its last character.
  bool erase();
  // Return: Notes saves the note, Calculator computes, Spotlight opens its best hit.
  bool enter();
  // "home" goes home, "lock" locks (and the next input wakes the phone on its home screen),
  // "switcher" shows the recent apps, "spotlight" the search.
  bool button(const std::string& name);
  // Brings the app to the front; false for an app the phone does not know.
  bool launch(const std::string& bundleIdentifier);
  bool locked() const { return locked_; }

  // What the accessibility service reports for the screen as it stands.
  std::vector<ScreenElement> elements() const;
  // The settings rows: a name and its value.
  std::vector<std::pair<std::string, std::string>> settings() const;

 private:
  void changed() { ++generation_; }
  void goHome();
  void leaveApp();
  void bringToFront(std::size_t index);
  bool wake();
  bool tapApp(const KnownApp& app, int x, int y);
  bool calculate(const std::string& key);
  void saveNote();

  std::vector<KnownApp> apps_;
  std::string deviceName_;
  std::optional<std::size_t> front_;
  std::vector<std::size_t> recent_;
  bool switcher_ = false;
  bool spotlight_ = false;
  std::string query_;
  std::string field_;
  bool focused_ = false;
  bool locked_ = false;
  int presses_ = 0;
  std::vector<std::string> notes_;
  // The calculator: what it shows, the value before the operator, the operator, and whether the
  // next digit starts a new number.
  std::string display_ = "0";
  double held_ = 0;
  std::string operator_;
  bool fresh_ = true;
  std::uint64_t generation_ = 0;
  std::uint64_t inputs_ = 0;
};

}  // namespace tools::phone::screen
