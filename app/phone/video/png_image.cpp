/*
 * Decodes PNG bytes in memory into a packed BGRA image, checking the size in the header before it
 * takes memory for the pixels.
 */
#include "phone/video/png_image.hpp"
#include "base/bytes.hpp"

#include <png.h>

#include <cstring>
#include <limits>
#include <memory>

namespace valtric::phone::video {

namespace {
// Bigger than any phone screen by far; a picture claiming more is refused before memory is taken.
constexpr png_uint_32 kMaxSide = 16384;
}  // namespace

std::optional<platform::Image> readPng(base::ByteView bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (png.width == 0 || png.height == 0 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    return std::nullopt;
  }
  // The header read put the file's own format here; setting it now makes the finishing read
  // convert to BGRA.
  png.format = PNG_FORMAT_BGRA;
  // A row is at most 16384 × 4 = 65536 bytes and a picture 1 GiB, so neither the products nor the
  // cast below overflow.
  const std::size_t stride = static_cast<std::size_t>(png.width) * 4;
  std::shared_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * png.height]);
  if (!png_image_finish_read(&png, nullptr, pixels.get(), static_cast<png_int_32>(stride), nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return platform::Image{static_cast<int>(png.width), static_cast<int>(png.height), stride,
                         std::shared_ptr<const std::uint8_t>(pixels, pixels.get())};
}

}  // namespace valtric::phone::video
