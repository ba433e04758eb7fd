/*
 * Turns input requests into lists of touch or key steps with pauses between them, and works out
 * how much time each request may take. Positions arrive as fractions of the screen and become
 * 16-bit coordinates; each touch gives the full set of fingers, and a gesture ends with the same
 * fingers lifted. Typed text is decoded and mapped to US keyboard keys, which type_steps later
 * expands into presses and releases. Nothing is shared but constants, so the functions can be
 * called in any order.
 */
#include "input/input_steps.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace brindle_device::input {
namespace {

constexpr std::uint8_t kOneFinger = 2;
constexpr std::uint64_t kTapHoldMs = 50;
constexpr std::uint64_t kFrameMs = 16;
constexpr std::uint64_t kShift = 225;
constexpr std::uint64_t kCommand = 227;
constexpr std::uint64_t kSpace = 44;
constexpr std::uint64_t kV = 25;
constexpr std::uint64_t kConsumerPage = 0x0C;
constexpr std::uint64_t kHomeUsage = 0x40;
constexpr double kDegree = 0.017453292519943295;
constexpr std::string_view kOffScreen =
    "a finger would go off the screen: pinch nearer the middle, or with a scale nearer 1";

struct NamedButton {
  std::string_view name;
  ButtonPress press;
};
constexpr std::array<NamedButton, 4> kButtonTable = {{
    {"home", {kConsumerPage, 0x40, 80}},
    {"lock", {kConsumerPage, 0x30, 200}},
    {"volume-up", {kConsumerPage, 0xE9, 80}},
    {"volume-down", {kConsumerPage, 0xEA, 80}},
}};

// The next three tables go by the same index: ';' and ':' are both at 5 and share usage 51. A
// character added to one needs its partner at the same place in the others.
constexpr std::string_view kUnshifted = "-=[]\\;'`,./";
constexpr std::string_view kShifted = "_+{}|:\"~<>?";
constexpr std::array<std::uint64_t, 11> kPunctuationUsages = {45, 46, 47, 48, 49, 51, 52, 53, 54, 55, 56};
// The index gives the usage, counted from 30: '!' at 0 is the key of '1' (30), and ')' at 9 is the
// key of '0' (39).
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";

Input with_steps(Input::Kind kind, InputSteps steps) {
  return {kind, {}, {}, std::make_shared<const InputSteps>(std::move(steps))};
}

// Decodes valid UTF-8 (the exports check it first) into its scalar values.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Drops the length bits of the first byte; each later byte adds six bits. For "✓" (E2 9C 93)
    // the value goes 0x2, 0x9C, 0x2713.
    char32_t value = length == 1 ? lead : lead & (0x7F >> length);
    // The size check keeps a character that is cut short from being read past the end of the text.
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(value);
    i += length;
  }
  return out;
}

std::uint64_t waits(const std::vector<Touch>& touches) {
  std::uint64_t total = 0;
  for (const Touch& touch : touches)
    if (const auto* wait = std::get_if<TouchWait>(&touch)) total += wait->ms;
  return total;
}

}  // namespace

std::uint16_t coordinate(double fraction) {
  const double scaled = std::round(fraction * 65535.0);
  // Written as a negation so that NaN also gives 0; converting NaN to an integer would be
  // undefined. For a normal value, 0.5 scales to 32767.5 and rounds to 32768.
  if (!(scaled > 0)) return 0;
  return static_cast<std::uint16_t>(std::min(scaled, 65535.0));
}

Contacts finger(bool touching, std::uint16_t x, std::uint16_t y) { return {{x, y, kOneFinger, touching}}; }

// Keeps the positions, so the fingers leave the screen where they last were.
Contacts lifted(Contacts contacts) {
  for (auto& contact : contacts) contact.touching = false;
  return contacts;
}

std::optional<TypedKey> key(char32_t c) {
  // Letters and digits have consecutive usages: 'a' is 4, 'c' is 6, '1' is 30. Zero follows nine
  // at 39, so it needs its own line below.
  if (c >= 'a' && c <= 'z') return TypedKey{4 + std::uint64_t(c - 'a'), false};
  if (c >= 'A' && c <= 'Z') return TypedKey{4 + std::uint64_t(c - 'A'), true};
  if (c >= '1' && c <= '9') return TypedKey{30 + std::uint64_t(c - '1'), false};
  if (c == '\n') return TypedKey{40, false};
  if (c == '\b') return TypedKey{42, false};
  if (c == ' ') return TypedKey{kSpace, false};
  if (c == '0') return TypedKey{39, false};
  // Must come before the cast to char, which would cut U+012D down to 0x2D and type '-' for it.
  if (c >= 0x80) return std::nullopt;
  const char ascii = static_cast<char>(c);
  if (const auto at = kUnshifted.find(ascii); at != std::string_view::npos)
    return TypedKey{kPunctuationUsages[at], false};
  if (const auto at = kShifted.find(ascii); at != std::string_view::npos) return TypedKey{kPunctuationUsages[at], true};
  if (const auto at = kShiftedDigits.find(ascii); at != std::string_view::npos) return TypedKey{30 + at, true};
  return std::nullopt;
}

// Shift is pressed and released around each character by itself, so nothing is down during the
// pause after it. 'A' becomes Shift down, 4 down, 4 up, Shift up, then 90 ms.
std::vector<Step> type_steps(const std::vector<TypedKey>& keys) {
  std::vector<Step> steps;
  for (const TypedKey& typed : keys) {
    if (typed.shift) steps.emplace_back(KeyStep{kShift, false});
    steps.emplace_back(KeyStep{typed.usage, false});
    steps.emplace_back(KeyStep{typed.usage, true});
    if (typed.shift) steps.emplace_back(KeyStep{kShift, true});
    steps.emplace_back(StepWait{typed.shift ? 90u : 60u});
  }
  return steps;
}

// Two presses of the home button, 60 ms each and 80 ms apart; input_time counts their 200 ms.
std::vector<Step> app_switcher() {
  const ButtonStep down{kConsumerPage, kHomeUsage, false};
  const ButtonStep up{kConsumerPage, kHomeUsage, true};
  return {down, StepWait{60}, up, StepWait{80}, down, StepWait{60}, up};
}

// Command goes down first and comes up last, so that Space is pressed while it is held.
std::vector<Step> spotlight_steps() {
  return {KeyStep{kCommand, false}, KeyStep{kSpace, false}, StepWait{80}, KeyStep{kSpace, true},
          KeyStep{kCommand, true}};
}

std::vector<Step> paste_steps() {
  return {KeyStep{kCommand, false}, KeyStep{kV, false}, KeyStep{kV, true}, KeyStep{kCommand, true}};
}

std::vector<Step> button_steps(const ButtonPress& button) {
  return {ButtonStep{button.usage_page, button.usage, false}, StepWait{button.hold_ms},
          ButtonStep{button.usage_page, button.usage, true}};
}

std::vector<Touch> tap_steps(double x, double y) {
  const std::uint16_t cx = coordinate(x), cy = coordinate(y);
  return {finger(true, cx, cy), TouchWait{kTapHoldMs}, finger(false, cx, cy)};
}

std::vector<Touch> swipe_steps(std::uint32_t ms, double x1, double y1, double x2, double y2) {
  const double x0 = coordinate(x1), y0 = coordinate(y1);
  const std::uint16_t xe = coordinate(x2), ye = coordinate(y2);
  // The remainder is dropped: 100 ms gives 6 moves and 96 ms of waits. Below 16 ms the loop
  // doesn't run, so nothing is divided by zero.
  const std::uint32_t n = ms / kFrameMs;
  std::vector<Touch> steps;
  for (std::uint32_t i = 0; i < n; ++i) {
    // `t` stops short of 1; the exact end point is sent after the loop, and the finger lifts
    // there.
    const double t = double(i) / n;
    // The start and end are already 16-bit coordinates, so the point between them is divided back
    // into a fraction before `coordinate` scales and rounds it again.
    const auto x = coordinate(((xe - x0) * t + x0) / 65535.0);
    const auto y = coordinate(((ye - y0) * t + y0) / 65535.0);
    steps.emplace_back(finger(true, x, y));
    steps.emplace_back(TouchWait{kFrameMs});
  }
  steps.emplace_back(finger(true, xe, ye));
  steps.emplace_back(finger(false, xe, ye));
  return steps;
}

std::variant<std::vector<Touch>, std::string> pinch_steps(const Pinch& pinch, double width, double height) {
  const double r0 = 0.2 * std::fmin(width, height);
  // The wider end of the pinch has radius r0 either way: scale 2 goes from r0/2 to r0, and scale
  // 0.5 from r0 to r0/2.
  const double start = pinch.scale < 1 ? r0 : r0 / pinch.scale;
  const std::uint32_t n = std::max<std::uint32_t>(pinch.ms / kFrameMs, 2);
  std::vector<Touch> steps;
  Contacts last;
  // Includes both ends, so there is one position more than there are waits: 48 ms gives n = 3,
  // with 4 positions and 3 waits. The minimum of 2 above keeps a middle position in a very short
  // pinch.
  for (std::uint32_t i = 0; i <= n; ++i) {
    const double t = double(i) / n;
    const double r = start * ((pinch.scale - 1) * t + 1);
    const double a = pinch.degrees * t * kDegree;
    // The radius is in display units, so each part is divided by its own side to give a fraction.
    // Otherwise a turn would follow an ellipse on a screen that isn't square.
    const double dx = r * std::cos(a) / width, dy = r * std::sin(a) / height;
    const std::array<double, 4> at = {pinch.center_x + dx, pinch.center_y + dy, pinch.center_x - dx,
                                      pinch.center_y - dy};
    // One position outside refuses the whole pinch, so no partial gesture is returned. The negated
    // test catches NaN too, as from a display of zero width.
    for (const double v : at)
      if (!(v >= 0 && v <= 1)) return std::string(kOffScreen);
    if (i > 0) steps.emplace_back(TouchWait{kFrameMs});
    last = {{coordinate(at[0]), coordinate(at[1]), 0, true}, {coordinate(at[2]), coordinate(at[3]), 1, true}};
    steps.emplace_back(last);
  }
  steps.emplace_back(lifted(last));
  return steps;
}

Input tap_input(double x, double y) { return with_steps(Input::Kind::Touches, {tap_steps(x, y), {}}); }

Input swipe_input(std::uint32_t ms, double x1, double y1, double x2, double y2) {
  return with_steps(Input::Kind::Touches, {swipe_steps(ms, x1, y1, x2, y2), {}});
}

// Refuses the whole text at the first character without a key. The position counts characters from
// 1, not bytes, so "é✓" names 1 and "a✓" names 2.
Input type_input(std::string_view text) {
  InputSteps steps;
  std::size_t position = 0;
  for (const char32_t c : scalars(text)) {
    ++position;
    const auto typed = key(c);
    if (!typed)
      return Input::invalid("can't type character " + std::to_string(position) +
                            " of the text: only what a US keyboard has (paste takes anything)");
    steps.keys.push_back(*typed);
  }
  return with_steps(Input::Kind::Keys, std::move(steps));
}

Input button_input(std::string_view name) {
  for (const auto& button : kButtonTable)
    if (button.name == name) return {Input::Kind::Button, {}, button.press, nullptr};
  return Input::invalid("no such button");
}

// Adds a fixed allowance to an estimate of the input's own length; a tap gets its 50 ms hold and
// 14 seconds.
std::chrono::nanoseconds input_time(const Input& input) {
  using std::chrono::milliseconds, std::chrono::seconds;
  switch (input.kind) {
    case Input::Kind::Touches:
      return milliseconds(input.steps ? waits(input.steps->touches) : 0) + seconds(14);
    case Input::Kind::Keys:
      // 200 ms a key is more than twice the longest pause type_steps puts after one (90 ms).
      return milliseconds(200 * (input.steps ? input.steps->keys.size() : 0)) + seconds(10);
    case Input::Kind::Paste:
      // Goes by bytes, at 60 ms per 1000: a text of 1000 bytes gets 5060 ms and 10 seconds.
      // Multiplying before dividing keeps short texts from rounding down to nothing too early.
      return milliseconds(3 * std::uint64_t(input.text.size()) / 50 + 5000) + seconds(10);
    case Input::Kind::Button:
      return milliseconds(input.button.hold_ms) + seconds(10);
    case Input::Kind::AppSwitcher:
      return milliseconds(200) + seconds(10);
    case Input::Kind::Spotlight:
    case Input::Kind::Invalid:
      return milliseconds(80) + seconds(10);
  }
  // Reached just for a value that is none of the named kinds.
  return seconds(10);
}

}  // namespace brindle_device::input
