// What the screen family (screen information; display stream, key frames and screenshots) runs
// inside the call frame; a test may put its own in place.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <utility>

#include "call_frame.hpp"
#include "core/bytes.hpp"

namespace brindle_device {

struct ScreenSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ScreenOperations {
  std::function<asio::awaitable<ScreenSize>(Operation&)> size;
  // The interface orientation, 0 to 4.
  std::function<asio::awaitable<std::uint8_t>(Operation&)> way;
  // One key frame: HEVC, Annex B, parameter sets in front.
  std::function<asio::awaitable<pelorus::Bytes>(Operation&)> keyframe;
  // PNG bytes.
  std::function<asio::awaitable<pelorus::Bytes>(Operation&)> screenshot;
  // Stops a display stream taken out of the Link; its callers ignore how it went.
  std::function<asio::awaitable<void>(Operation&, Stream)> stop_stream;
};

ScreenOperations& screen_operations();

}  // namespace brindle_device
