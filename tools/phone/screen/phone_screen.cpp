/*
 * Turns touches, keys and buttons into changes of a single screen state, and reports that state as
 * elements. The input methods count themselves in inputs_, deal with the lock, and then act by
 * mode: switcher, Spotlight, home screen or the app in front. At most one of front_, switcher_ and
 * spotlight_ is set, because mode changes pass through goHome() or bringToFront(). Hit tests and
 * elements() take their rectangles from the same frame functions, so a change of layout reaches
 * both.
 */
#include "tools/phone/screen/phone_screen.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace tools::phone::screen {

namespace {
constexpr int kColumns = 4;
constexpr int kMargin = 24;
// (360 - 48) / 4 = 78 pixels, which leaves 9 on either side of a 60-pixel icon.
constexpr int kCellWidth = (PhoneScreen::kWidth - 2 * kMargin) / kColumns;
constexpr int kIconSide = 60;
constexpr int kRowHeight = 104;
constexpr int kFirstRow = PhoneScreen::kStatusBarHeight + 30;
constexpr int kLabelHeight = 20;
// A swipe counts as "go home" when it starts this close to the bottom and rises this far.
constexpr int kEdge = 40;
constexpr int kRise = 120;
constexpr int kKeySide = 72;
constexpr int kKeyGap = 8;
constexpr std::size_t kMostDigits = 12;

// The third string is what calculate() receives, so it has to be one of the keys handled there;
// the second is what elements() reports.
constexpr CalculatorKey kKeys[PhoneScreen::kCalculatorRows][PhoneScreen::kCalculatorColumns] = {
    {{"7", "7", "7"}, {"8", "8", "8"}, {"9", "9", "9"}, {"\u00f7", "divide", "/"}},
    {{"4", "4", "4"}, {"5", "5", "5"}, {"6", "6", "6"}, {"\u00d7", "multiply", "*"}},
    {{"1", "1", "1"}, {"2", "2", "2"}, {"3", "3", "3"}, {"\u2212", "minus", "-"}},
    {{"C", "clear", "C"}, {"0", "0", "0"}, {"=", "equals", "="}, {"+", "plus", "+"}},
};

// The rows of a list: the settings, and Spotlight's hits.
Rect listRowFrame(std::size_t index) {
  // Rows are 56 apart but 48 high: the first covers y 126 to 173, the second starts at 182, and a
  // tap in the 8 pixels between hits neither.
  return {kMargin, PhoneScreen::kStatusBarHeight + 90 + static_cast<int>(index) * 56, PhoneScreen::kWidth - 2 * kMargin,
          48};
}

std::string lower(std::string text) {
  // The cast matters because std::tolower() is undefined for negative values, which bytes of UTF-8
  // text can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A result as a calculator shows it: whole numbers without a point, the rest to ten digits.
std::string shown(double value) {
  // Division by zero arrives here as NAN; an overflow to infinity reads the same.
  if (!std::isfinite(value)) return "Error";
  if (value == 0) value = 0;  // no "-0"
  // Below 1e15 a double holds whole numbers exactly, and the digits fit the buffer. Larger ones
  // take the other format, so 1e15 itself shows as "1e+15", and 1 / 3 as "0.3333333333".
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
    return buffer;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.10g", value);
  return buffer;
}
}  // namespace

PhoneScreen::PhoneScreen(std::vector<KnownApp> apps, std::string deviceName)
    : apps_(std::move(apps)), deviceName_(std::move(deviceName)) {}

std::vector<KnownApp> PhoneScreen::defaultApps() {
  return {
      {"com.apple.mobilenotes", "Notes", {250, 200, 40}, AppKind::notes},
      {"com.apple.mobilesafari", "Safari", {40, 130, 240}},
      {"com.apple.MobileSMS", "Messages", {60, 200, 90}},
      {"com.apple.Preferences", "Settings", {140, 140, 150}, AppKind::settings},
      {"com.apple.mobilecal", "Calendar", {230, 70, 60}},
      {"com.apple.camera", "Camera", {70, 70, 80}},
      {"com.valtric.sample", "Sample", {150, 80, 220}},
      {"com.apple.calculator", "Calculator", {255, 149, 0}, AppKind::calculator},
  };
}

// Both indices must be below 4, as the table is indexed directly.
const CalculatorKey& PhoneScreen::calculatorKey(std::size_t row, std::size_t column) { return kKeys[row][column]; }

// The pointer looks into apps_, which no method alters after construction.
const KnownApp* PhoneScreen::frontApp() const { return front_ ? &apps_[*front_] : nullptr; }

std::vector<const KnownApp*> PhoneScreen::recentApps() const {
  std::vector<const KnownApp*> list;
  for (std::size_t index : recent_) list.push_back(&apps_[index]);
  return list;
}

std::vector<const KnownApp*> PhoneScreen::searchHits() const {
  std::vector<const KnownApp*> starting, containing;
  const std::string query = lower(query_);
  // Without this an empty query would list every app, since find("") matches at position 0.
  if (query.empty()) return {};
  for (const KnownApp& app : apps_) {
    const auto at = lower(app.name).find(query);
    if (at == 0)
      starting.push_back(&app);
    else if (at != std::string::npos)
      containing.push_back(&app);
  }
  // Names that start with the query come first, and each group keeps the order of apps_. With the
  // default apps, "s" gives Safari, Settings, Sample, then Notes, Messages.
  starting.insert(starting.end(), containing.begin(), containing.end());
  return starting;
}

Rect PhoneScreen::iconFrame(std::size_t index) {
  const int column = static_cast<int>(index % kColumns);
  const int row = static_cast<int>(index / kColumns);
  // The icon is centred in its cell. Index 5 is column 1, row 1: x = 24 + 78 + 9 = 111, y = 66 +
  // 104 = 170.
  return {kMargin + column * kCellWidth + (kCellWidth - kIconSide) / 2, kFirstRow + row * kRowHeight, kIconSide,
          kIconSide};
}

Rect PhoneScreen::iconLabelFrame(std::size_t index) {
  const Rect icon = iconFrame(index);
  // Takes the centring offset back off, so the label has the whole width of the cell.
  return {icon.x - (kCellWidth - kIconSide) / 2, icon.y + kIconSide + 4, kCellWidth, kLabelHeight};
}

Rect PhoneScreen::titleFrame() { return {kMargin, kStatusBarHeight + 20, kWidth - 2 * kMargin, 40}; }
Rect PhoneScreen::fieldFrame() { return {kMargin, kStatusBarHeight + 90, kWidth - 2 * kMargin, 44}; }
Rect PhoneScreen::buttonFrame() { return {(kWidth - 180) / 2, kStatusBarHeight + 160, 180, 50}; }
Rect PhoneScreen::statusBarFrame() { return {0, 0, kWidth, kStatusBarHeight}; }
Rect PhoneScreen::noteFrame(std::size_t index) {
  // The ninth note, the last that elements() reports, ends at y 718, still within the 780 of the
  // screen.
  return {kMargin, kStatusBarHeight + 240 + static_cast<int>(index) * 50, kWidth - 2 * kMargin, 42};
}
Rect PhoneScreen::displayFrame() { return {kMargin, kStatusBarHeight + 90, kWidth - 2 * kMargin, 90}; }
Rect PhoneScreen::keyFrame(std::size_t row, std::size_t column) {
  // Four keys and three gaps make 4 * 72 + 3 * 8 = 312, exactly the width between the margins.
  return {kMargin + static_cast<int>(column) * (kKeySide + kKeyGap),
          kStatusBarHeight + 210 + static_cast<int>(row) * (kKeySide + kKeyGap), kKeySide, kKeySide};
}
Rect PhoneScreen::settingFrame(std::size_t index) { return listRowFrame(index); }
Rect PhoneScreen::cardFrame(std::size_t index) {
  // The fourth card ends at y 720; a fifth would run past the bottom, so raising kMostCards needs
  // a new layout.
  return {48, kStatusBarHeight + 60 + static_cast<int>(index) * 160, kWidth - 96, 144};
}
Rect PhoneScreen::searchFrame() { return {kMargin, kStatusBarHeight + 24, kWidth - 2 * kMargin, 44}; }
Rect PhoneScreen::hitFrame(std::size_t index) { return listRowFrame(index); }

// A true result means the input was spent on waking the phone, and callers return without acting
// on it further.
bool PhoneScreen::wake() {
  if (!locked_) return false;
  locked_ = false;
  goHome();
  return true;
}

void PhoneScreen::saveNote() {
  // An empty draft is not a note, so leaving Notes without typing adds nothing.
  if (field_.empty()) return;
  notes_.insert(notes_.begin(), field_);
  field_.clear();
  changed();
}

// Notes keeps what was typed when it is left.
void PhoneScreen::leaveApp() {
  if (front_ && apps_[*front_].kind == AppKind::notes) saveNote();
}

void PhoneScreen::goHome() {
  // Must run before the resets below: it reads front_ to recognise Notes and field_ for the draft
  // to save.
  leaveApp();
  front_.reset();
  switcher_ = spotlight_ = false;
  query_.clear();
  field_.clear();
  focused_ = false;
  presses_ = 0;
  changed();
}

void PhoneScreen::bringToFront(std::size_t index) {
  // An empty front_ differs from every index, so opening from home, the switcher or Spotlight
  // resets too. Bringing up the app already in front skips this and keeps its text and button
  // count.
  if (front_ != index) goHome();
  switcher_ = spotlight_ = false;
  front_ = index;
  // Removing the old entry first keeps each app in the list once: {2, 0} becomes {0, 2} when app 0
  // opens. The index is passed by value because callers may take it from recent_ itself.
  std::erase(recent_, index);
  recent_.insert(recent_.begin(), index);
  // A new note is ready for typing as Notes opens.
  focused_ = apps_[index].kind == AppKind::notes;
  changed();
}

bool PhoneScreen::tap(int x, int y) {
  ++inputs_;
  if (wake()) return true;
  if (switcher_) {
    // Only the cards that elements() reports can be hit; older apps stay in recent_ unseen.
    for (std::size_t i = 0; i < std::min(recent_.size(), kMostCards); ++i) {
      if (cardFrame(i).contains(x, y)) {
        bringToFront(recent_[i]);
        return true;
      }
    }
    goHome();
    return true;
  }
  if (spotlight_) {
    if (searchFrame().contains(x, y)) {
      // Counts a change only if the focus really moves, so repeated taps on the field leave the
      // generation alone.
      if (!focused_) changed();
      focused_ = true;
      return true;
    }
    const auto hits = searchHits();
    for (std::size_t i = 0; i < hits.size(); ++i) {
      if (hitFrame(i).contains(x, y)) {
        // The hits point into apps_, so the distance from its first element is the app's index.
        bringToFront(static_cast<std::size_t>(hits[i] - apps_.data()));
        return true;
      }
    }
    // A tap beside the hits closes the search and counts as handled, whereas a miss on the home
    // screen returns false.
    goHome();
    return true;
  }
  if (onHome()) {
    for (std::size_t i = 0; i < apps_.size(); ++i) {
      if (iconFrame(i).contains(x, y) || iconLabelFrame(i).contains(x, y)) {
        bringToFront(i);
        return true;
      }
    }
    return false;
  }
  // front_ has a value here: the switcher, Spotlight and the home screen have all returned above.
  return tapApp(apps_[*front_], x, y);
}

bool PhoneScreen::tapApp(const KnownApp& app, int x, int y) {
  switch (app.kind) {
    case AppKind::calculator:
      for (std::size_t row = 0; row < kCalculatorRows; ++row)
        for (std::size_t column = 0; column < kCalculatorColumns; ++column)
          if (keyFrame(row, column).contains(x, y)) return calculate(kKeys[row][column].action);
      return false;
    case AppKind::settings:
      return false;
    case AppKind::notes:
    case AppKind::plain:
      break;
  }
  if (fieldFrame().contains(x, y)) {
    if (!focused_) changed();
    focused_ = true;
    return true;
  }
  if (buttonFrame().contains(x, y)) {
    if (app.kind == AppKind::notes) {
      saveNote();
    } else {
      ++presses_;
      changed();
    }
    return true;
  }
  // A tap elsewhere drops the focus but still returns false, because it hit nothing; only the
  // generation shows the change.
  if (focused_) {
    focused_ = false;
    changed();
  }
  return false;
}

// Works strictly from left to right, without precedence: 2 + 3 * 4 = computes 5 at the "*" and
// shows 20. held_ and operator_ keep the pending left side, display_ is the right side, and fresh_
// marks that the next digit replaces the display.
bool PhoneScreen::calculate(const std::string& key) {
  // Operands are read back from the displayed text, so its rounding carries on: 1 / 3 = and then *
  // 3 = shows 0.9999999999.
  const auto value = [this] { return std::strtod(display_.c_str(), nullptr); };
  const auto apply = [&] {
    const double right = value();
    double result = right;
    if (operator_ == "+") result = held_ + right;
    if (operator_ == "-") result = held_ - right;
    if (operator_ == "*") result = held_ * right;
    if (operator_ == "/") result = right == 0 ? NAN : held_ / right;
    display_ = shown(result);
    operator_.clear();
  };
  if (key.size() == 1 && std::isdigit(static_cast<unsigned char>(key[0]))) {
    // Replacing a lone "0" avoids leading zeros. Digits past the twelfth are dropped, though the
    // key still counts as taken.
    if (fresh_ || display_ == "0" || display_ == "Error") {
      display_ = key;
    } else if (display_.size() < kMostDigits) {
      display_ += key;
    }
    fresh_ = false;
  } else if (key == "C") {
    display_ = "0";
    held_ = 0;
    operator_.clear();
    fresh_ = true;
  } else if (key == "=") {
    // Nothing is pending, so the key is refused. With an operator but no second number, the
    // display serves as both sides: 5 + = gives 10.
    if (operator_.empty()) return false;
    apply();
    fresh_ = true;
  } else if (key == "+" || key == "-" || key == "*" || key == "/") {
    // fresh_ means no digit has followed the last operator, so a second one just replaces it: 5 +
    // - 3 = gives 2.
    if (!operator_.empty() && !fresh_) apply();
    held_ = display_ == "Error" ? 0 : value();
    operator_ = key;
    fresh_ = true;
  } else {
    return false;
  }
  changed();
  return true;
}

bool PhoneScreen::swipe(int x1, int y1, int x2, int y2) {
  ++inputs_;
  (void)x1;
  (void)x2;
  if (wake()) return true;
  // Only the vertical movement counts. The start must be at y 740 or below: from 760, ending at
  // 640 goes home and ending at 641 does not.
  const bool fromBottom = y1 >= kHeight - kEdge && y1 - y2 >= kRise;
  if (!fromBottom || onHome()) return false;
  goHome();
  return true;
}

bool PhoneScreen::type(const std::string& text) {
  ++inputs_;
  // Typing does not wake a locked phone, unlike a tap, a swipe or the home button.
  if (locked_ || text.empty()) return false;
  const KnownApp* app = frontApp();
  if (app && app->kind == AppKind::calculator) {
    bool took = false;
    for (char c : text) {
      std::string key(1, c);
      if (c == 'x' || c == 'X') key = "*";
      if (c == 'c' || c == 'C') key = "C";
      // calculate() stands left of the || so that it runs for each character, even after an
      // earlier one was taken: "6x7=" shows 42.
      took = calculate(key) || took;
    }
    return took;
  }
  if (!focused_) return false;
  (spotlight_ ? query_ : field_) += text;
  changed();
  return true;
}

bool PhoneScreen::erase() {
  ++inputs_;
  const KnownApp* app = frontApp();
  if (app && app->kind == AppKind::calculator && !locked_) {
    // A result or a single digit goes back to "0" as a whole, so the display never becomes empty.
    if (fresh_ || display_.size() <= 1)
      display_ = "0";
    else
      display_.pop_back();
    changed();
    return true;
  }
  std::string& text = spotlight_ ? query_ : field_;
  if (locked_ || !focused_ || text.empty()) return false;
  // One UTF-8 character: its continuation bytes, then its lead byte.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // The lead byte, or the whole character if it is ASCII: for the bytes C3 A9 the loop removes A9
  // and this removes C3.
  if (!text.empty()) text.pop_back();
  changed();
  return true;
}

bool PhoneScreen::enter() {
  ++inputs_;
  if (locked_) return false;
  if (spotlight_) {
    const auto hits = searchHits();
    // Without a hit the search stays open with its query.
    if (hits.empty()) return false;
    bringToFront(static_cast<std::size_t>(hits.front() - apps_.data()));
    return true;
  }
  const KnownApp* app = frontApp();
  if (!app) return false;
  if (app->kind == AppKind::calculator) return calculate("=");
  if (app->kind == AppKind::notes && focused_ && !field_.empty()) {
    saveNote();
    return true;
  }
  return false;
}

bool PhoneScreen::button(const std::string& name) {
  ++inputs_;
  if (name == "lock") {
    locked_ = !locked_;
    changed();
    return true;
  }
  // On a locked phone any other name, even an unknown one, is used up by waking.
  if (wake()) return true;
  if (name == "home") {
    goHome();
    return true;
  }
  if (name == "switcher") {
    // goHome() clears both mode flags and saves a draft note, so the new flag has to be set after
    // it. It also counts the change.
    goHome();
    switcher_ = true;
    return true;
  }
  if (name == "spotlight") {
    goHome();
    spotlight_ = true;
    focused_ = true;
    return true;
  }
  return false;
}

bool PhoneScreen::launch(const std::string& bundleIdentifier) {
  for (std::size_t i = 0; i < apps_.size(); ++i) {
    if (apps_[i].bundleIdentifier != bundleIdentifier) continue;
    // Unlocks directly instead of through wake(), whose goHome() would reset an app that is
    // already in front.
    locked_ = false;
    bringToFront(i);
    return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> PhoneScreen::settings() const {
  return {{"Name", deviceName_}, {"iOS Version", kSystemVersion}};
}

std::vector<ScreenElement> PhoneScreen::elements() const {
  std::vector<ScreenElement> out{{"statusBar", "Status bar", "", statusBarFrame()}};
  // A locked phone reports its status bar and nothing of the app behind the lock.
  if (locked_) return out;
  if (switcher_) {
    if (recent_.empty()) out.push_back({"label", "No recent apps", "", titleFrame()});
    for (std::size_t i = 0; i < std::min(recent_.size(), kMostCards); ++i)
      out.push_back({"card", apps_[recent_[i]].name, "", cardFrame(i)});
    return out;
  }
  if (spotlight_) {
    out.push_back({"textField", "Search", query_, searchFrame()});
    const auto hits = searchHits();
    for (std::size_t i = 0; i < hits.size(); ++i) out.push_back({"button", hits[i]->name, "", hitFrame(i)});
    return out;
  }
  if (onHome()) {
    for (std::size_t i = 0; i < apps_.size(); ++i) out.push_back({"icon", apps_[i].name, "", iconFrame(i)});
    return out;
  }
  const KnownApp& app = apps_[*front_];
  out.push_back({"label", app.name, "", titleFrame()});
  switch (app.kind) {
    case AppKind::notes:
      out.push_back({"textField", "Note", field_, fieldFrame()});
      out.push_back({"button", "Save", "", buttonFrame()});
      // notes_ keeps the older notes too; only the newest nine are reported.
      for (std::size_t i = 0; i < std::min(notes_.size(), kMostNotesShown); ++i)
        out.push_back({"label", notes_[i], "", noteFrame(i)});
      break;
    case AppKind::calculator:
      out.push_back({"label", "Result", display_, displayFrame()});
      for (std::size_t row = 0; row < kCalculatorRows; ++row)
        for (std::size_t column = 0; column < kCalculatorColumns; ++column)
          out.push_back({"button", kKeys[row][column].label, "", keyFrame(row, column)});
      break;
    case AppKind::settings: {
      const auto rows = settings();
      // The position in settings() picks the frame, so the order of that list is the order on the
      // screen.
      for (std::size_t i = 0; i < rows.size(); ++i)
        out.push_back({"label", rows[i].first, rows[i].second, settingFrame(i)});
      break;
    }
    case AppKind::plain:
      out.push_back({"textField", "Text", field_, fieldFrame()});
      out.push_back({"button", "Press", std::to_string(presses_), buttonFrame()});
      break;
  }
  return out;
}

}  // namespace tools::phone::screen
