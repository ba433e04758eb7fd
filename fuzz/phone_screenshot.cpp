// The phone's screenshots: PNG bytes read into a BGRA picture.
#include "phone/video/png_image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto picture = valtric::phone::video::readPng(valtric::base::ByteView(data, size))) {
    if (picture->empty() || picture->stride < static_cast<std::size_t>(picture->width) * 4) __builtin_trap();
    // Every row can be read to its end.
    volatile std::uint8_t last = picture->row(picture->height - 1)[picture->width * 4 - 1];
    (void)last;
  }
  return 0;
}
