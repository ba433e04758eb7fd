// The video decoder of the phone canvas: HEVC access units in, pictures out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "platform/image.hpp"

namespace valtric::phone::video {

// One decoded picture as the decoder gave it, before its conversion to BGRA.
class PixelBuffer {
 public:
  struct Frame;  // the decoder's picture; opaque outside the decoder
  explicit PixelBuffer(std::shared_ptr<const Frame> frame);

  int width() const;
  int height() const;
  const Frame& frame() const { return *frame_; }

 private:
  std::shared_ptr<const Frame> frame_;
};

// A decoding failure; its text is what the feed writes and what a look passes on.
class FrameError : public std::runtime_error {
 public:
  explicit FrameError(const std::string& message) : std::runtime_error(message) {}
};

// An HEVC decoder of whole access units in Annex B form, one picture out for each access unit. It
// keeps one decoder session as long as the parameter sets stay the same; after a failure its owner
// replaces it, so that decoding starts again at the next key frame.
class LiveDecoder {
 public:
  LiveDecoder();
  ~LiveDecoder();
  LiveDecoder(const LiveDecoder&) = delete;
  LiveDecoder& operator=(const LiveDecoder&) = delete;

  // Throws FrameError.
  PixelBuffer decodePixels(base::ByteView accessUnit);
  platform::Image decode(base::ByteView accessUnit);
  // The BGRA form of a decoded picture, the visible (cropped) area only; throws FrameError "image".
  static platform::Image image(const PixelBuffer& pixels);

 private:
  struct Session;
  void renew(const std::map<std::uint8_t, base::Bytes>& sets);

  std::unique_ptr<Session> session_;
  std::map<std::uint8_t, base::Bytes> lastSets_;  // NAL unit type (VPS 32, SPS 33, PPS 34) to its bytes
};

// One key frame decoded by a decoder of its own.
platform::Image decodeKeyFrame(base::ByteView accessUnit);

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The part of a decoded picture that shows the screen: the screen size itself when the picture
// carries up to 64 filler pixels to the right and below, a scaled-down screen size, or either of
// them turned by 90 degrees; nothing when the picture shows something else.
std::optional<PixelSize> fit(PixelSize picture, std::optional<PixelSize> screen);

// The top-left part of `image` that `fit` names; it shares the pixels.
std::optional<platform::Image> cut(const platform::Image& image, std::optional<PixelSize> screen);

// The NAL units of an Annex B buffer, without their start codes; bytes before the first start
// code are not a unit.
std::vector<base::ByteView> nalUnits(base::ByteView data);

}  // namespace valtric::phone::video
