// The pictures of the live link as the companion decodes them: key frames (a JPEG picture or an
// HEVC access unit) and video frames (HEVC) on one decoder. The input is a run of frames: a byte
// whose low bit marks a key frame, a 2-byte length and the payload.
#include <algorithm>

#include "companion/host/companion.hpp"
#include "phone/video/live_decoder.hpp"

namespace {

bool whole(const valtric::platform::Image& image) {
  return !image.empty() && image.stride >= static_cast<std::size_t>(image.width) * 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using valtric::phone::video::FrameError;
  valtric::phone::video::LiveDecoder decoder;
  std::size_t at = 0;
  while (size - at >= 3) {
    const bool key = data[at] & 1;
    const std::size_t length = std::min<std::size_t>(data[at + 1] << 8 | data[at + 2], size - at - 3);
    const valtric::base::ByteView payload(data + at + 3, length);
    at += 3 + length;
    if (key && length >= 3 && payload[0] == 0xFF && payload[1] == 0xD8 && payload[2] == 0xFF) {
      if (const auto picture = valtric::companion::host::Companion::jpeg(payload); picture && !whole(*picture))
        __builtin_trap();
      continue;
    }
    try {
      if (!whole(decoder.decode(payload))) __builtin_trap();
    } catch (const FrameError&) {
    }
  }
  return 0;
}
