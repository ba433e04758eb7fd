// A picture of the phone's screen, in the one pixel layout it draws and encodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tools::phone::screen {

// 32-bit BGRA pixels (blue first in memory, alpha 255), the top row first and rows `stride` bytes
// apart. Copies share the pixels, which never change once made.
struct Picture {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::shared_ptr<const std::uint8_t> pixels;  // the top row's first byte

  const std::uint8_t* row(int y) const { return pixels.get() + static_cast<std::size_t>(y) * stride; }
  bool empty() const { return !pixels || width <= 0 || height <= 0; }
};

}  // namespace tools::phone::screen
