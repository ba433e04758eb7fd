// The phone's screen as an HEVC stream: pictures in, Annex B access units out, through x265 by
// way of libavcodec. Parameter sets come in front of every key picture, as the display stream
// needs them there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tools/phone/screen/picture.hpp"

namespace tools::phone::screen {

class HevcEncoder {
 public:
  // Throws std::runtime_error when libavcodec has no x265 encoder or refuses the size.
  HevcEncoder(int width, int height, int framesPerSecond);
  ~HevcEncoder();
  HevcEncoder(const HevcEncoder&) = delete;
  HevcEncoder& operator=(const HevcEncoder&) = delete;

  // One access unit for `picture` (of the encoder's size); with `key`, an IDR picture.
  std::vector<std::uint8_t> encode(const Picture& picture, bool key);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tools::phone::screen
