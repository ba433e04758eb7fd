#include "tools/phone/screen/phone_screen.hpp"

#include <cstdlib>

namespace tools::phone::screen {

namespace {
constexpr int kColumns = 4;
constexpr int kMargin = 24;
constexpr int kCellWidth = (PhoneScreen::kWidth - 2 * kMargin) / kColumns;
constexpr int kIconSide = 60;
constexpr int kRowHeight = 104;
constexpr int kFirstRow = PhoneScreen::kStatusBarHeight + 30;
constexpr int kLabelHeight = 20;
// A swipe counts as "go home" when it starts this close to the bottom and rises this far.
constexpr int kEdge = 40;
constexpr int kRise = 120;
}  // namespace

PhoneScreen::PhoneScreen(std::vector<KnownApp> apps) : apps_(std::move(apps)) {}

std::vector<KnownApp> PhoneScreen::defaultApps() {
  return {
      {"com.apple.mobilenotes", "Notes", {250, 200, 40}}, {"com.apple.mobilesafari", "Safari", {40, 130, 240}},
      {"com.apple.MobileSMS", "Messages", {60, 200, 90}}, {"com.apple.Preferences", "Settings", {140, 140, 150}},
      {"com.apple.mobilecal", "Calendar", {230, 70, 60}}, {"com.apple.camera", "Camera", {70, 70, 80}},
      {"com.valtric.sample", "Sample", {150, 80, 220}},
  };
}

const KnownApp* PhoneScreen::frontApp() const { return front_ ? &apps_[*front_] : nullptr; }

Rect PhoneScreen::iconFrame(std::size_t index) {
  const int column = static_cast<int>(index % kColumns);
  const int row = static_cast<int>(index / kColumns);
  return {kMargin + column * kCellWidth + (kCellWidth - kIconSide) / 2, kFirstRow + row * kRowHeight, kIconSide,
          kIconSide};
}

Rect PhoneScreen::iconLabelFrame(std::size_t index) {
  const Rect icon = iconFrame(index);
  return {icon.x - (kCellWidth - kIconSide) / 2, icon.y + kIconSide + 4, kCellWidth, kLabelHeight};
}

Rect PhoneScreen::titleFrame() { return {kMargin, kStatusBarHeight + 20, kWidth - 2 * kMargin, 40}; }
Rect PhoneScreen::fieldFrame() { return {kMargin, kStatusBarHeight + 90, kWidth - 2 * kMargin, 44}; }
Rect PhoneScreen::buttonFrame() { return {(kWidth - 180) / 2, kStatusBarHeight + 160, 180, 50}; }
Rect PhoneScreen::statusBarFrame() { return {0, 0, kWidth, kStatusBarHeight}; }

bool PhoneScreen::wake() {
  if (!locked_) return false;
  locked_ = false;
  goHome();
  return true;
}

void PhoneScreen::goHome() {
  front_.reset();
  field_.clear();
  focused_ = false;
  presses_ = 0;
  changed();
}

bool PhoneScreen::tap(int x, int y) {
  ++inputs_;
  if (wake()) return true;
  if (onHome()) {
    for (std::size_t i = 0; i < apps_.size(); ++i) {
      if (iconFrame(i).contains(x, y) || iconLabelFrame(i).contains(x, y)) {
        front_ = i;
        changed();
        return true;
      }
    }
    return false;
  }
  if (fieldFrame().contains(x, y)) {
    if (!focused_) changed();
    focused_ = true;
    return true;
  }
  if (buttonFrame().contains(x, y)) {
    ++presses_;
    changed();
    return true;
  }
  if (focused_) {
    focused_ = false;
    changed();
  }
  return false;
}

bool PhoneScreen::swipe(int x1, int y1, int x2, int y2) {
  ++inputs_;
  (void)x1;
  (void)x2;
  if (wake()) return true;
  const bool fromBottom = y1 >= kHeight - kEdge && y1 - y2 >= kRise;
  if (!fromBottom || onHome()) return false;
  goHome();
  return true;
}

bool PhoneScreen::type(const std::string& text) {
  ++inputs_;
  if (locked_ || !focused_ || text.empty()) return false;
  field_ += text;
  changed();
  return true;
}

bool PhoneScreen::erase() {
  ++inputs_;
  if (locked_ || !focused_ || field_.empty()) return false;
  // One UTF-8 character: its continuation bytes, then its lead byte.
  while (!field_.empty() && (static_cast<unsigned char>(field_.back()) & 0xC0) == 0x80) field_.pop_back();
  if (!field_.empty()) field_.pop_back();
  changed();
  return true;
}

bool PhoneScreen::button(const std::string& name) {
  ++inputs_;
  if (name == "lock") {
    locked_ = !locked_;
    changed();
    return true;
  }
  if (wake()) return true;
  if (name == "home") {
    goHome();
    return true;
  }
  return false;
}

bool PhoneScreen::launch(const std::string& bundleIdentifier) {
  for (std::size_t i = 0; i < apps_.size(); ++i) {
    if (apps_[i].bundleIdentifier != bundleIdentifier) continue;
    locked_ = false;
    if (front_ != i) {
      goHome();
      front_ = i;
    }
    changed();
    return true;
  }
  return false;
}

std::vector<ScreenElement> PhoneScreen::elements() const {
  std::vector<ScreenElement> out{{"statusBar", "Status bar", "", statusBarFrame()}};
  if (locked_) return out;
  if (onHome()) {
    for (std::size_t i = 0; i < apps_.size(); ++i) out.push_back({"icon", apps_[i].name, "", iconFrame(i)});
    return out;
  }
  out.push_back({"label", apps_[*front_].name, "", titleFrame()});
  out.push_back({"textField", "Text", field_, fieldFrame()});
  out.push_back({"button", "Press", std::to_string(presses_), buttonFrame()});
  return out;
}

}  // namespace tools::phone::screen
