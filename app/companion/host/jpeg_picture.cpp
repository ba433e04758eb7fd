// The JPEG key frames of the live link as pictures.
#include <turbojpeg.h>

#include <memory>
#include <vector>

#include "companion/host/companion.hpp"

namespace valtric::companion::host {

namespace {
constexpr int maxWidth = 806;
constexpr int maxHeight = 2400;
}  // namespace

std::optional<platform::Image> Companion::jpeg(live::ByteView bytes) {
  tjhandle handle = tjInitDecompress();
  if (!handle) return std::nullopt;
  // The owner frees the handle on each return below, whether the header, the size check or the
  // decoding fails.
  std::unique_ptr<void, int (*)(tjhandle)> owner(handle, tjDestroy);
  int width = 0, height = 0, subsampling = 0, colourspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height, &subsampling,
                          &colourspace) != 0) {
    return std::nullopt;
  }
  // Portrait pictures of the phone's screen only.
  if (width < 1 || width > maxWidth || height <= width || height > maxHeight) return std::nullopt;
  // Four bytes a pixel and no padding: 400 by 800 gives a stride of 1600 and 1,280,000 bytes. The
  // size check comes first, so a header can't ask for more than 806 * 2400 * 4 = 7,737,600 bytes.
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(stride * static_cast<std::size_t>(height));
  if (tjDecompress2(handle, bytes.data(), static_cast<unsigned long>(bytes.size()), pixels->data(), width,
                    static_cast<int>(stride), height, TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0) {
    return std::nullopt;
  }
  // The aliasing pointer shares the vector's count, so the pixels last as long as a copy of the
  // image.
  return platform::Image{width, height, stride, std::shared_ptr<const std::uint8_t>(pixels, pixels->data())};
}

}  // namespace valtric::companion::host
