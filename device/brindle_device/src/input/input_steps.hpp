// The input model: the requests, touch and key steps, the keyboard mapping, the fixed step lists,
// the pinch geometry and each request's time budget. Pure computations; nothing here talks to the
// device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/hid/touchscreen_report.hpp"

namespace brindle_device::input {

// The touch or key steps of an input (below).
struct InputSteps;

// A hardware button: its usage page and usage, and how long it is held.
struct ButtonPress {
  std::uint64_t usage_page = 0;
  std::uint64_t usage = 0;
  std::uint32_t hold_ms = 0;
};

// One input request.
struct Input {
  enum class Kind : std::uint8_t {
    Touches = 0,
    Keys = 1,
    Paste = 2,
    Button = 3,
    AppSwitcher = 4,
    Spotlight = 5,
    Invalid = 6,
  };

  Kind kind = Kind::Invalid;
  // Paste: the text to paste; Invalid: what is wrong with the request.
  std::string text;
  ButtonPress button;
  std::shared_ptr<const InputSteps> steps;

  static Input invalid(std::string why) { return {Kind::Invalid, std::move(why), {}, nullptr}; }
};

// A pinch: centre, scale and turn, over `ms` milliseconds.
struct Pinch {
  std::uint32_t ms = 0;
  double center_x = 0, center_y = 0, scale = 1, degrees = 0;
};

using pelorus::services::hid::TouchscreenContact;
using Contacts = std::vector<TouchscreenContact>;

// One touch step: the complete set of fingers at this moment, or a pause in milliseconds.
struct TouchWait {
  std::uint64_t ms = 0;
};
using Touch = std::variant<Contacts, TouchWait>;

// One key step: a keyboard key, a button of a usage page, or a pause.
struct KeyStep {
  std::uint64_t usage = 0;
  bool up = false;
};
struct ButtonStep {
  std::uint64_t usage_page = 0;
  std::uint64_t usage = 0;
  bool up = false;
};
struct StepWait {
  std::uint64_t ms = 0;
};
using Step = std::variant<KeyStep, ButtonStep, StepWait>;

struct TypedKey {
  std::uint64_t usage = 0;
  bool shift = false;
};

struct InputSteps {
  std::vector<Touch> touches;
  std::vector<TypedKey> keys;
};

// A fraction of the screen as a 16-bit coordinate: halves away from zero, kept within 0...65535.
std::uint16_t coordinate(double fraction);

Contacts finger(bool touching, std::uint16_t x, std::uint16_t y);
Contacts lifted(Contacts contacts);

// None for a character a US keyboard can't type.
std::optional<TypedKey> key(char32_t character);
std::vector<Step> type_steps(const std::vector<TypedKey>& keys);
std::vector<Step> app_switcher();
std::vector<Step> spotlight_steps();
std::vector<Step> paste_steps();
std::vector<Step> button_steps(const ButtonPress& button);

std::vector<Touch> tap_steps(double x, double y);
std::vector<Touch> swipe_steps(std::uint32_t ms, double x1, double y1, double x2, double y2);
// The steps, or the text of why the fingers can't make them.
std::variant<std::vector<Touch>, std::string> pinch_steps(const Pinch& pinch, double width, double height);

// Plans of checked arguments; typing gives an invalid request for a character without a key.
Input tap_input(double x, double y);
Input swipe_input(std::uint32_t ms, double x1, double y1, double x2, double y2);
Input type_input(std::string_view text);
Input button_input(std::string_view name);

std::chrono::nanoseconds input_time(const Input& input);

}  // namespace brindle_device::input
