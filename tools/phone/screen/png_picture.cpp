#include "tools/phone/screen/png_picture.hpp"

#include <png.h>

#include <cstring>
#include <stdexcept>

namespace tools::phone::screen {

std::vector<std::uint8_t> encodePng(const Picture& picture) {
  if (picture.empty()) throw std::runtime_error("no picture to write as PNG");
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(picture.width);
  png.height = static_cast<png_uint_32>(picture.height);
  // The pixels are opaque: the alpha channel is left out of the file.
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
  for (int y = 0; y < picture.height; ++y) {
    const std::uint8_t* in = picture.row(y);
    std::uint8_t* out = &bgr[static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) * 3];
    for (int x = 0; x < picture.width; ++x, in += 4, out += 3) std::memcpy(out, in, 3);
  }
  png.format = PNG_FORMAT_BGR;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, bgr.data(), 0, nullptr))
    throw std::runtime_error(std::string("libpng: ") + png.message);
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, bgr.data(), 0, nullptr))
    throw std::runtime_error(std::string("libpng: ") + png.message);
  bytes.resize(size);
  return bytes;
}

}  // namespace tools::phone::screen
