// What the input family (steps and timing; delivery) offers the input exports: the plans that turn
// checked arguments into an Input, and the delivery run inside the call frame.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "call_frame.hpp"

namespace brindle_device {

// The touch or key steps of an input, as the input family plans them.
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

struct InputOperations {
  // Plans, made on the caller's thread once the arguments passed their checks.
  std::function<Input(double x, double y)> tap;
  std::function<Input(std::uint32_t ms, double x1, double y1, double x2, double y2)> swipe;
  // Invalid with the keyboard mapping's text for a character it can't produce.
  std::function<Input(std::string_view text)> type;
  // "home", "lock", "volume-up" or "volume-down".
  std::function<Input(std::string_view name)> button;

  // Sends the input to the device.
  std::function<asio::awaitable<void>(Operation&, const Input&)> deliver;
  // Places the two fingers of a pinch (asking for the shown display when it must) and sends it.
  std::function<asio::awaitable<void>(Operation&, const Pinch&)> pinch;
};

InputOperations& input_operations();

}  // namespace brindle_device
