// JPEG pictures made by libturbojpeg, as the phone app sends them.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <vector>

namespace valtric::testing {

// A flat grey JPEG of this size.
inline std::vector<std::uint8_t> jpegOf(int width, int height) {
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3, 0x60);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(handle, pixels.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 80, 0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

}  // namespace valtric::testing
