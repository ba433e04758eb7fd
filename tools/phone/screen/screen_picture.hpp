// Draws the phone's screen as it stands into a picture of PhoneScreen's size.
#pragma once

#include <string>

#include "tools/phone/screen/picture.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::screen {

// `clock` is the time the status bar shows ("09:41").
Picture drawScreen(const PhoneScreen& screen, const std::string& clock);

}  // namespace tools::phone::screen
