#include "tools/phone/screen/screen_picture.hpp"

#include "tools/phone/screen/painter.hpp"

namespace tools::phone::screen {

namespace {
constexpr Colour kWallpaper{28, 40, 72};
constexpr Colour kAppBackground{242, 242, 247};
constexpr Colour kLockBackground{8, 8, 12};
constexpr Colour kWhite{255, 255, 255};
constexpr Colour kInk{20, 20, 24};
constexpr Colour kFaint{140, 140, 150};
constexpr Colour kAccent{10, 110, 240};
constexpr int kIconRadius = 14;

void drawStatusBar(Painter& painter, const std::string& clock, Colour ink) {
  const Rect bar = PhoneScreen::statusBarFrame();
  painter.text({bar.x + 24, bar.y, 80, bar.height}, clock, 15, ink, false);
  // Signal bars and a battery on the right.
  for (int i = 0; i < 4; ++i) painter.fill({bar.width - 92 + i * 6, bar.y + 22 - i * 3, 4, 4 + i * 3}, ink);
  painter.frame({bar.width - 56, bar.y + 12, 30, 14}, ink);
  painter.fill({bar.width - 54, bar.y + 14, 22, 10}, ink);
  painter.fill({bar.width - 25, bar.y + 16, 2, 6}, ink);
}

void drawHome(Painter& painter, const PhoneScreen& screen) {
  for (std::size_t i = 0; i < screen.apps().size(); ++i) {
    const KnownApp& app = screen.apps()[i];
    const Rect icon = PhoneScreen::iconFrame(i);
    painter.fillRounded(icon, kIconRadius, app.colour);
    painter.text(icon, app.name.substr(0, 1), 30, kWhite);
    painter.text(PhoneScreen::iconLabelFrame(i), app.name, 12, kWhite);
  }
}

void drawApp(Painter& painter, const PhoneScreen& screen) {
  const KnownApp& app = *screen.frontApp();
  painter.fill({0, 0, painter.width(), PhoneScreen::kStatusBarHeight + 70}, app.colour);
  painter.text(PhoneScreen::titleFrame(), app.name, 26, kWhite);

  const Rect field = PhoneScreen::fieldFrame();
  painter.fillRounded(field, 8, kWhite);
  painter.frame(field, screen.fieldFocused() ? kAccent : kFaint);
  const Rect inside{field.x + 12, field.y, field.width - 24, field.height};
  if (screen.fieldText().empty())
    painter.text(inside, screen.fieldFocused() ? "|" : "Type here", 17, kFaint, false);
  else
    painter.text(inside, screen.fieldText() + (screen.fieldFocused() ? "|" : ""), 17, kInk, false);

  const Rect button = PhoneScreen::buttonFrame();
  painter.fillRounded(button, 12, kAccent);
  painter.text(button, "Press", 19, kWhite);
  const Rect count{button.x - 40, button.y + button.height + 16, button.width + 80, 24};
  painter.text(count, "Pressed " + std::to_string(screen.buttonPresses()) + " times", 15, kInk);
}
}  // namespace

Picture drawScreen(const PhoneScreen& screen, const std::string& clock) {
  if (screen.locked()) {
    Painter painter(PhoneScreen::kWidth, PhoneScreen::kHeight, kLockBackground);
    painter.text({0, 160, PhoneScreen::kWidth, 90}, clock, 72, kWhite);
    return painter.finish();
  }
  const bool home = screen.onHome();
  Painter painter(PhoneScreen::kWidth, PhoneScreen::kHeight, home ? kWallpaper : kAppBackground);
  if (home)
    drawHome(painter, screen);
  else
    drawApp(painter, screen);
  drawStatusBar(painter, clock, kWhite);
  return painter.finish();
}

}  // namespace tools::phone::screen
