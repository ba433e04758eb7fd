#include "tools/phone/screen/screen_picture.hpp"

#include <algorithm>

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
constexpr Colour kCalculatorInk{28, 28, 30};
constexpr Colour kKeyGrey{80, 80, 86};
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

void drawField(Painter& painter, const Rect& field, const std::string& text, const std::string& hint, bool focused) {
  painter.fillRounded(field, 8, kWhite);
  painter.frame(field, focused ? kAccent : kFaint);
  const Rect inside{field.x + 12, field.y, field.width - 24, field.height};
  if (text.empty())
    painter.text(inside, focused ? "|" : hint, 17, kFaint, false);
  else
    painter.text(inside, text + (focused ? "|" : ""), 17, kInk, false);
}

void drawNotes(Painter& painter, const PhoneScreen& screen) {
  drawField(painter, PhoneScreen::fieldFrame(), screen.fieldText(), "New note", screen.fieldFocused());
  const Rect button = PhoneScreen::buttonFrame();
  painter.fillRounded(button, 12, kAccent);
  painter.text(button, "Save", 19, kWhite);
  const auto& notes = screen.notes();
  if (notes.empty()) {
    painter.text(PhoneScreen::noteFrame(0), "No notes yet", 15, kFaint);
    return;
  }
  for (std::size_t i = 0; i < std::min(notes.size(), PhoneScreen::kMostNotesShown); ++i) {
    const Rect row = PhoneScreen::noteFrame(i);
    painter.fillRounded(row, 8, kWhite);
    painter.text({row.x + 12, row.y, row.width - 24, row.height}, notes[i], 16, kInk, false);
  }
}

void drawCalculator(Painter& painter, const PhoneScreen& screen) {
  const Rect display = PhoneScreen::displayFrame();
  painter.fillRounded(display, 12, kCalculatorInk);
  const int width = Font::standard().textWidth(screen.calculatorDisplay(), 44);
  painter.text({display.x + display.width - 16 - width, display.y, width + 1, display.height},
               screen.calculatorDisplay(), 44, kWhite, false);
  for (std::size_t row = 0; row < PhoneScreen::kCalculatorRows; ++row) {
    for (std::size_t column = 0; column < PhoneScreen::kCalculatorColumns; ++column) {
      const Rect key = PhoneScreen::keyFrame(row, column);
      const bool sign = column == PhoneScreen::kCalculatorColumns - 1;
      painter.fillRounded(key, key.width / 2, sign ? screen.frontApp()->colour : kKeyGrey);
      painter.text(key, PhoneScreen::calculatorKey(row, column).face, 30, kWhite);
    }
  }
}

void drawSettings(Painter& painter, const PhoneScreen& screen) {
  const auto rows = screen.settings();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Rect row = PhoneScreen::settingFrame(i);
    painter.fillRounded(row, 10, kWhite);
    painter.text({row.x + 14, row.y, row.width / 2, row.height}, rows[i].first, 17, kInk, false);
    const int width = Font::standard().textWidth(rows[i].second, 17);
    painter.text({row.x + row.width - 14 - width, row.y, width + 1, row.height}, rows[i].second, 17, kFaint, false);
  }
}

void drawPlain(Painter& painter, const PhoneScreen& screen) {
  drawField(painter, PhoneScreen::fieldFrame(), screen.fieldText(), "Type here", screen.fieldFocused());
  const Rect button = PhoneScreen::buttonFrame();
  painter.fillRounded(button, 12, kAccent);
  painter.text(button, "Press", 19, kWhite);
  const Rect count{button.x - 40, button.y + button.height + 16, button.width + 80, 24};
  painter.text(count, "Pressed " + std::to_string(screen.buttonPresses()) + " times", 15, kInk);
}

void drawApp(Painter& painter, const PhoneScreen& screen) {
  const KnownApp& app = *screen.frontApp();
  painter.fill({0, 0, painter.width(), PhoneScreen::kStatusBarHeight + 70}, app.colour);
  painter.text(PhoneScreen::titleFrame(), app.name, 26, kWhite);
  switch (app.kind) {
    case AppKind::notes:
      return drawNotes(painter, screen);
    case AppKind::calculator:
      return drawCalculator(painter, screen);
    case AppKind::settings:
      return drawSettings(painter, screen);
    case AppKind::plain:
      return drawPlain(painter, screen);
  }
}

void drawSwitcher(Painter& painter, const PhoneScreen& screen) {
  const auto recent = screen.recentApps();
  if (recent.empty()) painter.text(PhoneScreen::titleFrame(), "No recent apps", 20, kWhite);
  for (std::size_t i = 0; i < std::min(recent.size(), PhoneScreen::kMostCards); ++i) {
    const Rect card = PhoneScreen::cardFrame(i);
    painter.fillRounded(card, 18, kAppBackground);
    painter.fillRounded({card.x, card.y, card.width, 44}, 18, recent[i]->colour);
    painter.fill({card.x, card.y + 24, card.width, 20}, recent[i]->colour);
    painter.text({card.x, card.y, card.width, 44}, recent[i]->name, 19, kWhite);
  }
}

void drawSpotlight(Painter& painter, const PhoneScreen& screen) {
  drawField(painter, PhoneScreen::searchFrame(), screen.fieldText(), "Search", screen.fieldFocused());
  const auto hits = screen.searchHits();
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const Rect row = PhoneScreen::hitFrame(i);
    painter.fillRounded(row, 10, kAppBackground);
    painter.fillRounded({row.x + 8, row.y + 6, 36, 36}, 9, hits[i]->colour);
    painter.text({row.x + 8, row.y + 6, 36, 36}, hits[i]->name.substr(0, 1), 18, kWhite);
    painter.text({row.x + 56, row.y, row.width - 64, row.height}, hits[i]->name, 17, kInk, false);
  }
}
}  // namespace

Picture drawScreen(const PhoneScreen& screen, const std::string& clock) {
  if (screen.locked()) {
    Painter painter(PhoneScreen::kWidth, PhoneScreen::kHeight, kLockBackground);
    painter.text({0, 160, PhoneScreen::kWidth, 90}, clock, 72, kWhite);
    return painter.finish();
  }
  const bool wallpaper = !screen.frontApp();
  Painter painter(PhoneScreen::kWidth, PhoneScreen::kHeight, wallpaper ? kWallpaper : kAppBackground);
  if (screen.inSwitcher())
    drawSwitcher(painter, screen);
  else if (screen.inSpotlight())
    drawSpotlight(painter, screen);
  else if (wallpaper)
    drawHome(painter, screen);
  else
    drawApp(painter, screen);
  drawStatusBar(painter, clock, kWhite);
  return painter.finish();
}

}  // namespace tools::phone::screen
