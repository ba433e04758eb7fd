// A picture as PNG bytes (8-bit RGB), written by libpng.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/phone/screen/picture.hpp"

namespace tools::phone::screen {

// Throws std::runtime_error when libpng refuses the picture.
std::vector<std::uint8_t> encodePng(const Picture& picture);

}  // namespace tools::phone::screen
