// Input from the Mac applied to the phone's screen as a phone would: a finger put down and lifted
// in place taps there, one moved far swipes; typed keys land in the focused field (shift makes
// capitals and the shifted signs), and command-V types what is on the pasteboard; the home and
// side buttons go home and lock.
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

  explicit PhoneInput(std::shared_ptr<screen::PhoneScreen> screen, Pasteboard pasteboard = {})
      : screen_(std::move(screen)), pasteboard_(std::move(pasteboard)) {}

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
  std::map<std::uint8_t, Finger> fingers_;
  bool shift_ = false;
  bool command_ = false;
};

}  // namespace tools::phone::input
