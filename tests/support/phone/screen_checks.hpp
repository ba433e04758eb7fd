// Outside checks of the simulated phone's pictures: its PNGs read back by libpng, its HEVC access
// units decoded by FFmpeg's decoder, and pictures kept under build/screenshots for a person to see.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::checks {

// A PNG read back by libpng as 8-bit RGB; empty when libpng refuses it.
struct Decoded {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  screen::Colour at(int x, int y) const {
    const std::uint8_t* p =
        &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

inline Decoded readBack(const std::vector<std::uint8_t>& bytes) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  Decoded out;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return out;
  png.format = PNG_FORMAT_RGB;
  out.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, out.rgb.data(), 0, nullptr)) return {};
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  return out;
}

// Keeps the PNG as build/screenshots/`name`.
inline void keep(const std::string& name, const std::vector<std::uint8_t>& png) {
  const std::filesystem::path folder = std::filesystem::path(VALTRIC_BINARY_DIR) / "screenshots";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

inline bool near(screen::Colour a, screen::Colour b) {
  return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue) <= 6;
}

// BT.601 limited-range luma, as libswscale makes it from RGB.
inline int expectedLuma(screen::Colour c) { return 16 + (65 * c.red + 129 * c.green + 25 * c.blue + 128) / 256; }

// FFmpeg's own HEVC decoder, fed one access unit at a time.
class FfmpegDecoder {
 public:
  FfmpegDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    context_ = avcodec_alloc_context3(codec);
    context_->thread_count = 1;
    avcodec_open2(context_, codec, nullptr);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~FfmpegDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  FfmpegDecoder(const FfmpegDecoder&) = delete;
  FfmpegDecoder& operator=(const FfmpegDecoder&) = delete;

  // The luma plane of the picture this unit completes; empty when none came out.
  std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& unit) {
    std::vector<std::uint8_t> padded(unit);
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_, packet_) < 0) return {};
    if (avcodec_receive_frame(context_, frame_) != 0) return {};
    width_ = frame_->width;
    height_ = frame_->height;
    std::vector<std::uint8_t> luma;
    for (int y = 0; y < frame_->height; ++y)
      luma.insert(luma.end(), frame_->data[0] + y * frame_->linesize[0],
                  frame_->data[0] + y * frame_->linesize[0] + width_);
    return luma;
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace tools::phone::checks
