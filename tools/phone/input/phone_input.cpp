/*
 * Turns touch contacts and button or key events into calls on the phone's screen. A tap, a double
 * press and a shifted key each span several events, so the object remembers the held fingers, the
 * last home press and the modifier keys between calls. Events must therefore be passed in the
 * order they arrived.
 */
#include "tools/phone/input/phone_input.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace tools::phone::input {

using namespace std::string_view_literals;

namespace {
// USB HID usages (HID Usage Tables 1.4): the keyboard page and the consumer page's buttons.
constexpr std::uint64_t kConsumerPage = 0x0C;
constexpr std::uint64_t kMenu = 0x40;
constexpr std::uint64_t kPower = 0x30;
constexpr std::uint64_t kLetterA = 0x04;
constexpr std::uint64_t kLetterZ = 0x1D;
constexpr std::uint64_t kDigit1 = 0x1E;
constexpr std::uint64_t kDigit0 = 0x27;
constexpr std::uint64_t kReturn = 0x28;
constexpr std::uint64_t kBackspace = 0x2A;
constexpr std::uint64_t kSpace = 0x2C;
constexpr std::uint64_t kFirstSign = 0x2D;
constexpr std::uint64_t kLeftShift = 0xE1;
constexpr std::uint64_t kRightShift = 0xE5;
constexpr std::uint64_t kLeftCommand = 0xE3;
constexpr std::uint64_t kRightCommand = 0xE7;
constexpr std::uint64_t kLetterV = 0x19;
constexpr std::string_view kDigits = "1234567890";
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";
// Usages 0x2D to 0x38; 0x32 (the non-US hash) types nothing here.
constexpr std::string_view kSigns = "-=[]\\\0;'`,./"sv;
// Must match kSigns position by position, as one index serves both. The sv suffix keeps the whole
// literal; built from a plain pointer, the view would end at the embedded null and lose the signs
// after it. Usage 0x33 is index 6: a semicolon, or a colon with shift.
constexpr std::string_view kShiftedSigns = "_+{}|\0:\"~<>?"sv;
// A finger that moves less than this between down and lift taps.
constexpr int kTapSlop = 12;
constexpr int kFullScale = 65536;

// Gives the text of one key, or an empty string for a usage that types nothing. Usage 0x1F is
// index 1 among the digits: "2", or "@" with shift.
std::string typed(std::uint64_t usage, bool shift) {
  if (usage >= kLetterA && usage <= kLetterZ)
    return std::string(1, static_cast<char>((shift ? 'A' : 'a') + (usage - kLetterA)));
  if (usage >= kDigit1 && usage <= kDigit0) return std::string(1, (shift ? kShiftedDigits : kDigits)[usage - kDigit1]);
  if (usage == kSpace) return " ";
  if (usage >= kFirstSign && usage < kFirstSign + kSigns.size()) {
    const char c = (shift ? kShiftedSigns : kSigns)[usage - kFirstSign];
    return c ? std::string(1, c) : std::string();
  }
  return {};
}
}  // namespace

PhoneInput::PhoneInput(std::shared_ptr<screen::PhoneScreen> screen, Pasteboard pasteboard, Clock clock)
    : screen_(std::move(screen)), pasteboard_(std::move(pasteboard)), clock_(std::move(clock)) {
  // An empty clock is replaced here, so the double-press check can call it freely; an empty
  // pasteboard stays empty and is tested where it is used.
  if (!clock_) {
    clock_ = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  }
}

int PhoneInput::pixelOf(std::uint16_t coordinate, int pixels) {
  // Dividing by 65536 rather than 65535 keeps the largest coordinate on the last pixel: along 100
  // pixels, 32768 gives 50 and 65535 gives 99. The 64-bit product cannot overflow.
  return static_cast<int>(std::int64_t{coordinate} * pixels / kFullScale);
}

void PhoneInput::touch(const std::vector<TouchContact>& contacts) {
  for (const TouchContact& c : contacts) {
    const int x = pixelOf(c.x, screen::PhoneScreen::kWidth);
    const int y = pixelOf(c.y, screen::PhoneScreen::kHeight);
    auto held = fingers_.find(c.identity);
    if (c.touching) {
      // The first touching contact fixes the down point; later ones move only the current point,
      // so lift() can compare the two.
      if (held == fingers_.end())
        fingers_[c.identity] = {x, y, x, y};
      else
        held->second.x = x, held->second.y = y;
      continue;
    }
    if (held == fingers_.end()) continue;
    // Copied because erasing the entry ends the life of what `held` points to.
    Finger finger = held->second;
    finger.x = x;
    finger.y = y;
    fingers_.erase(held);
    lift(finger);
  }
}

void PhoneInput::lift(const Finger& f) {
  // Each axis is tested alone: a move of 11 pixels on both still taps, at the point where the
  // finger went down, while 12 on either one swipes.
  if (std::abs(f.x - f.downX) < kTapSlop && std::abs(f.y - f.downY) < kTapSlop)
    screen_->tap(f.downX, f.downY);
  else
    screen_->swipe(f.downX, f.downY, f.x, f.y);
}

void PhoneInput::indigo(const IndigoEvent& event) {
  if (event.keyboard) {
    key(event.usage, event.released);
    return;
  }
  if (event.released || event.usagePage != kConsumerPage) return;
  if (event.usage == kMenu) {
    const double now = clock_();
    const bool twice = lastHome_ && now - *lastHome_ <= kDoublePress;
    screen_->button(twice ? "switcher" : "home");
    // Forgetting the time after a double press makes the next press a first one again: presses at
    // 0, 0.3 and 0.6 seconds give home, switcher, home.
    lastHome_ = twice ? std::nullopt : std::optional<double>(now);
  }
  if (event.usage == kPower) screen_->button("lock");
}

void PhoneInput::key(std::uint64_t usage, bool released) {
  // Modifiers come before the check for releases, since letting go of one has to clear its flag.
  if (usage == kLeftShift || usage == kRightShift) {
    shift_ = !released;
    return;
  }
  if (usage == kLeftCommand || usage == kRightCommand) {
    command_ = !released;
    return;
  }
  if (released) return;
  if (command_) {
    if (usage == kSpace) screen_->button("spotlight");
    // With command held no ordinary key types: space has done its work above and leaves here too.
    if (usage != kLetterV || !pasteboard_) return;
    if (const std::optional<std::string> text = pasteboard_(); text && !text->empty()) screen_->type(*text);
    return;
  }
  if (usage == kReturn) {
    screen_->enter();
    return;
  }
  if (usage == kBackspace) {
    screen_->erase();
    return;
  }
  if (const std::string text = typed(usage, shift_); !text.empty()) screen_->type(text);
}

}  // namespace tools::phone::input
