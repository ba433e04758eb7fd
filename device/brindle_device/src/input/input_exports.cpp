// The input exports: argument checks, the input's plan, and the input frame.
#include <array>
#include <cmath>
#include <string_view>

#include "brindle_device.h"
#include "core/utf8.hpp"
#include "input/input_operations.hpp"
#include "input/input_steps.hpp"

namespace brindle_device::input {

using namespace frame;

namespace {

// This limit counts Unicode scalar values, not bytes, so 2000 emoji of four bytes each (8000
// bytes) still pass.
constexpr std::size_t kLongestTyping = 2000;
constexpr std::uint32_t kShortestMs = 50;
constexpr std::uint32_t kLongestMs = 5000;
constexpr std::string_view kOutside = "x and y must be within 0...1";
constexpr std::string_view kDuration = "duration must be 50...5000 ms";
constexpr std::string_view kScale = "scale must be 0.25...4";
constexpr std::string_view kTurn = "the turn (degrees, or --rotate) must be -180...180";
constexpr std::string_view kBadText = "bad text";
constexpr std::array<std::string_view, 4> kButtons = {"home", "lock", "volume-up", "volume-down"};

// False for NaN as well.
bool within(double value, double low, double high) { return value >= low && value <= high; }
bool on_screen(double x, double y) { return within(x, 0, 1) && within(y, 0, 1); }
bool duration_ok(std::uint32_t ms) { return ms >= kShortestMs && ms <= kLongestMs; }

// A null pointer counts as bad text, so callers may read the pointer as a string once this has
// returned true.
bool utf8(const char* text) { return text && pelorus::valid_utf8(text); }

// Counts the bytes that start a character. UTF-8 continuation bytes have the form 10xxxxxx and are
// skipped, so "é" (C3 A9) counts once. The result is right for valid UTF-8, which typed() checks
// first.
std::size_t scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// The input frame: ActionReply from the delivery of `input`, or from `operation` when given.
template <class F>
char* run_frame(BRDevice* device, F operation) {
  return guarded(
      [&] {
        const Clock::time_point start = Clock::now();
        std::uint32_t before = 0;
        std::uint32_t after = 0;
        // Reads the link's reconnection count on both sides of the operation, so reconnections
        // made by earlier calls don't show up in this reply. If the operation throws, `after`
        // stays 0, which does no harm because the failure replies use neither count.
        auto counted = [&](Operation& op) -> asio::awaitable<void> {
          before = op.link.reconnections;
          co_await operation(op);
          after = op.link.reconnections;
        };
        Outcome<detail::Unit> outcome = device_operation(*device->held, StopCheck::Yes, counted);
        // A failed frame is answered without the "invalid" mark and must be told apart first. The
        // operation's own failure then goes out in the invalid form with its text.
        if (outcome.frame_failed) return c_string(failure(outcome.error));
        if (!outcome.ok()) return c_string(invalid(outcome.error));
        // The time runs from before device_operation, so whatever that call spends around the
        // operation is included. One reconnection or several give the same `true`.
        return c_string(action_done(whole_ms(Clock::now() - start), before != after));
      },
      [] { return c_string(failure(kUnexpected)); });
}

// The null handle is tested before the input, so it gets null even when the arguments are wrong as
// well. An invalid input is answered here and doesn't enter the device operation.
char* run(BRDevice* device, Input input) {
  if (!device) return nullptr;
  if (input.kind == Input::Kind::Invalid)
    return guarded([&] { return c_string(invalid(input.text)); }, [] { return static_cast<char*>(nullptr); });
  return run_frame(device, [&](Operation& op) { return input_operations().deliver(op, input); });
}

// The order matters: counting and mapping both rely on valid UTF-8, and the length is checked
// before a plan is built for the text.
Input typed(const char* text) {
  if (!utf8(text)) return Input::invalid(std::string(kBadText));
  if (scalar_values(text) > kLongestTyping)
    return Input::invalid("too long to type: " + std::to_string(kLongestTyping) +
                          " characters at most (paste takes any length)");
  return input_operations().type(text);
}

// A null or malformed name becomes an empty view, which equals none of the names and so ends in
// the "no such button" reply.
Input pressed(const char* name) {
  const std::string_view given = utf8(name) ? std::string_view(name) : std::string_view();
  if (given == "appswitcher") return {Input::Kind::AppSwitcher, {}, {}, nullptr};
  if (given == "spotlight") return {Input::Kind::Spotlight, {}, {}, nullptr};
  // A name listed in kButtons also needs an entry in button_input's table, or the caller gets that
  // function's shorter refusal.
  for (const auto button : kButtons)
    if (given == button) return button_input(given);
  return Input::invalid("no such button; one of: appswitcher, spotlight, home, lock, volume-up, volume-down");
}

}  // namespace
}  // namespace brindle_device::input

using namespace brindle_device::input;
using namespace brindle_device::frame;

extern "C" {

char* br_device_tap(BRDevice* device, double x, double y) {
  return guarded(
      [&] {
        if (!on_screen(x, y)) return run(device, Input::invalid(std::string(kOutside)));
        return run(device, tap_input(x, y));
      },
      [&] { return device ? c_string(failure(kUnexpected)) : nullptr; });
}

// Both points are checked before the duration, so a 1 ms swipe with a NaN end is refused for its
// coordinates.
char* br_device_swipe(BRDevice* device, uint32_t ms, double x1, double y1, double x2, double y2) {
  return guarded(
      [&] {
        if (!on_screen(x1, y1) || !on_screen(x2, y2)) return run(device, Input::invalid(std::string(kOutside)));
        if (!duration_ok(ms)) return run(device, Input::invalid(std::string(kDuration)));
        return run(device, swipe_input(ms, x1, y1, x2, y2));
      },
      [&] { return device ? c_string(failure(kUnexpected)) : nullptr; });
}

// A pinch has its own type and delivery instead of an Input, so it calls run_frame directly and
// has to repeat the null check that run() makes. The first failing check names the error: centre,
// scale, turn, then duration.
char* br_device_pinch(BRDevice* device, uint32_t ms, double center_x, double center_y, double scale, double degrees) {
  return guarded(
      [&]() -> char* {
        std::string_view wrong;
        if (!on_screen(center_x, center_y))
          wrong = kOutside;
        else if (!within(scale, 0.25, 4))
          wrong = kScale;
        else if (!within(degrees, -180, 180))
          wrong = kTurn;
        else if (!duration_ok(ms))
          wrong = kDuration;
        // This has to come before `wrong` is answered, or a null handle with bad arguments would
        // get an error text instead of null.
        if (!device) return nullptr;
        if (!wrong.empty()) return c_string(invalid(wrong));
        const Pinch pinch{ms, center_x, center_y, scale, degrees};
        return run_frame(device, [&](Operation& op) { return input_operations().pinch(op, pinch); });
      },
      [&] { return device ? c_string(failure(kUnexpected)) : nullptr; });
}

char* br_device_type(BRDevice* device, const char* text) {
  return guarded([&] { return run(device, typed(text)); },
                 [&] { return device ? c_string(failure(kUnexpected)) : nullptr; });
}

// Unlike typing, pasting has no length limit. The text check must come first, because a
// std::string can't be built from a null pointer.
char* br_device_paste(BRDevice* device, const char* text) {
  return guarded(
      [&] {
        if (!utf8(text)) return run(device, Input::invalid(std::string(kBadText)));
        return run(device, {Input::Kind::Paste, text, {}, nullptr});
      },
      [&] { return device ? c_string(failure(kUnexpected)) : nullptr; });
}

char* br_device_button(BRDevice* device, const char* name) {
  return guarded([&] { return run(device, pressed(name)); },
                 [&] { return device ? c_string(failure(kUnexpected)) : nullptr; });
}

}  // extern "C"
