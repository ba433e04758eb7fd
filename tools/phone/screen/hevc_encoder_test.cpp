#include "tools/phone/screen/hevc_encoder.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

#include "tools/phone/screen/screen_picture.hpp"

namespace valtric::phone_tool {
namespace {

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
  // The luma plane of the picture this unit completes; empty when none came out.
  std::vector<std::uint8_t> decode(const std::vector<std::uint8_t>& unit) {
    std::vector<std::uint8_t> padded(unit);
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = padded.data();
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_, packet_) < 0) return {};
    if (avcodec_receive_frame(context_, frame_) != 0) return {};
    width_ = frame_->width;
    std::vector<std::uint8_t> luma;
    for (int y = 0; y < frame_->height; ++y)
      luma.insert(luma.end(), frame_->data[0] + y * frame_->linesize[0],
                  frame_->data[0] + y * frame_->linesize[0] + width_);
    return luma;
  }
  int width() const { return width_; }

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int width_ = 0;
};

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> nalTypes(const std::vector<std::uint8_t>& unit) {
  std::vector<int> types;
  for (std::size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) types.push_back((unit[i + 3] >> 1) & 0x3F);
  return types;
}

// BT.601 limited-range luma, as libswscale makes it from RGB.
int expectedLuma(Colour c) { return 16 + (65 * c.red + 129 * c.green + 25 * c.blue + 128) / 256; }

TEST(HevcEncoder, FFmpegDecodesEveryPictureAndAKeyPictureStandsAlone) {
  PhoneScreen screen;
  HevcEncoder encoder(PhoneScreen::kWidth, PhoneScreen::kHeight, 30);
  std::vector<std::vector<std::uint8_t>> units;
  units.push_back(encoder.encode(drawScreen(screen, "09:41"), true));
  screen.launch("com.valtric.sample");
  units.push_back(encoder.encode(drawScreen(screen, "09:41"), false));
  units.push_back(encoder.encode(drawScreen(screen, "09:41"), true));

  const std::vector<int> first = nalTypes(units[0]);
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 3), (std::vector<int>{32, 33, 34})) << "VPS, SPS, PPS";
  EXPECT_EQ(nalTypes(units[1]).front(), 1) << "a plain picture carries no parameter sets";
  EXPECT_EQ(nalTypes(units[2]).front(), 32) << "parameter sets before the asked-for key picture";
  for (int type : nalTypes(units[2])) {
    if (type < 32) {
      EXPECT_TRUE(type == 19 || type == 20) << "the key picture is IDR, not " << type;
    }
  }

  FfmpegDecoder all;
  for (const auto& unit : units) {
    EXPECT_EQ(all.decode(unit).size(), std::size_t(PhoneScreen::kWidth) * PhoneScreen::kHeight);
  }

  FfmpegDecoder late;  // joins at the key picture, as after a lost packet and a key frame request
  const std::vector<std::uint8_t> luma = late.decode(units[2]);
  ASSERT_EQ(luma.size(), std::size_t(PhoneScreen::kWidth) * PhoneScreen::kHeight);
  const Rect button = PhoneScreen::buttonFrame();
  const int seen = luma[static_cast<std::size_t>(button.y + 4) * PhoneScreen::kWidth + button.x + 30];
  EXPECT_NEAR(seen, expectedLuma({10, 110, 240}), 10) << "the app's button where the screen drew it";
}

TEST(HevcEncoder, RefusesAPictureOfAnotherSize) {
  HevcEncoder encoder(64, 64, 30);
  PhoneScreen screen;
  EXPECT_THROW(encoder.encode(drawScreen(screen, "09:41"), true), std::runtime_error);
}

}  // namespace
}  // namespace valtric::phone_tool
