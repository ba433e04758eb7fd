// Input from the Mac applied to the phone's screen as a phone would: a finger put down and lifted
// in place taps there, one moved far swipes; typed keys land in the focused field (shift makes
// capitals and the shifted signs), Return is the screen's Return, command-V types what is on the
// pasteboard and command-space opens Spotlight; the home button goes home (pressed twice in
// quick succession, it shows the app switcher) and the side button locks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/phone/input/hid_messages.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::input {

class PhoneInput {
 public:
  // The text on the phone's general pasteboard, if there is any.
  using Pasteboard = std::function<std::optional<std::string>()>;

  // Seconds on a steady clock.
  using Clock = std::function<double()>;
  // The most time between the two presses of a double press of the home button.
  static constexpr double kDoublePress = 0.4;

  explicit PhoneInput(std::shared_ptr<screen::PhoneScreen> screen, Pasteboard pasteboard = {}, Clock clock = {});

  // One report's contacts; their 16-bit coordinates span the whole screen.
  void touch(const std::vector<TouchContact>& contacts);
  void indigo(const IndigoEvent& event);

  // A 16-bit coordinate as the pixel it falls on, along a side of `pixels`.
  static int pixelOf(std::uint16_t coordinate, int pixels);

 private:
  struct Finger {
    int downX = 0, downY = 0, x = 0, y = 0;
  };
  void key(std::uint64_t usage, bool released);
  void lift(const Finger& finger);

  std::shared_ptr<screen::PhoneScreen> screen_;
  Pasteboard pasteboard_;
  Clock clock_;
  std::optional<double> lastHome_;
  std::map<std::uint8_t, Finger> fingers_;
  bool shift_ = false;
  bool command_ = false;
};

}  // namespace tools::phone::input
