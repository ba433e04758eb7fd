// The simulated phone's screen as a model: a home screen of app icons, one app screen with a text
// field and a button, and a status bar. Inputs arrive in pixels of the screen and change it as a
// phone would; the layout is exposed so that drawing, hit tests and accessibility agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools::phone::screen {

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

// An app the phone knows: what the app service lists and the home screen shows.
struct KnownApp {
  std::string bundleIdentifier;
  std::string name;
  Colour colour;
};

// An accessibility element: what a user sees there, and where.
struct ScreenElement {
  std::string role;  // "icon", "textField", "button", "label", "statusBar"
  std::string label;
  std::string value;
  Rect frame;
};

class PhoneScreen {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 780;
  static constexpr int kStatusBarHeight = 36;

  explicit PhoneScreen(std::vector<KnownApp> apps = defaultApps());

  static std::vector<KnownApp> defaultApps();

  const std::vector<KnownApp>& apps() const { return apps_; }
  // The app in front, none on the home screen.
  const KnownApp* frontApp() const;
  bool onHome() const { return !front_; }
  const std::string& fieldText() const { return field_; }
  bool fieldFocused() const { return focused_; }
  int buttonPresses() const { return presses_; }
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

  // A touch at a pixel; true when it hit something that reacts.
  bool tap(int x, int y);
  // A swipe up from the bottom edge goes home, as on a phone without a home button.
  bool swipe(int x1, int y1, int x2, int y2);
  // Typed text goes into the focused field; false when none is focused.
  bool type(const std::string& text);
  // Backspace: the focused field loses its last character.
  bool erase();
  // "home" goes home, "lock" locks (and the next input wakes the phone on its home screen).
  bool button(const std::string& name);
  // Brings the app to the front; false for an app the phone does not know.
  bool launch(const std::string& bundleIdentifier);
  bool locked() const { return locked_; }

  // What the accessibility service reports for the screen as it stands.
  std::vector<ScreenElement> elements() const;

 private:
  void changed() { ++generation_; }
  void goHome();
  bool wake();

  std::vector<KnownApp> apps_;
  std::optional<std::size_t> front_;
  std::string field_;
  bool focused_ = false;
  bool locked_ = false;
  int presses_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t inputs_ = 0;
};

}  // namespace tools::phone::screen
