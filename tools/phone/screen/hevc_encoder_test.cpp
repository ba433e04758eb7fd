/*
 * Checks the encoder from both ends: the NAL unit types show how a stream is laid out, and an
 * FFmpeg decoder shows that the pictures can be read back. Three pictures (key, plain, key) go
 * through one encoder, and the last is also decoded alone.
 */
#include "tools/phone/screen/hevc_encoder.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/phone/screen_checks.hpp"
#include "tools/phone/screen/screen_picture.hpp"

namespace tools::phone::screen {
namespace {

using checks::expectedLuma;
using checks::FfmpegDecoder;

// The NAL unit types of an Annex B access unit, in order.
std::vector<int> nalTypes(const std::vector<std::uint8_t>& unit) {
  std::vector<int> types;
  // Adding to i, not subtracting from size(), keeps units under three bytes from wrapping around.
  // A four-byte start code matches once, at its last three bytes. The type is in the six bits
  // above the lowest: 0x40 gives 32, a VPS.
  for (std::size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) types.push_back((unit[i + 3] >> 1) & 0x3F);
  return types;
}

TEST(HevcEncoder, FFmpegDecodesEveryPictureAndAKeyPictureStandsAlone) {
  PhoneScreen screen;
  HevcEncoder encoder(PhoneScreen::kWidth, PhoneScreen::kHeight, 30);
  std::vector<std::vector<std::uint8_t>> units;
  units.push_back(encoder.encode(drawScreen(screen, "09:41"), true));
  screen.launch("com.valtric.sample");
  units.push_back(encoder.encode(drawScreen(screen, "09:41"), false));
  units.push_back(encoder.encode(drawScreen(screen, "09:41"), true));

  const std::vector<int> first = nalTypes(units[0]);
  // Three parameter sets and at least one slice; the assertion also guards begin() + 3 below.
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(std::vector<int>(first.begin(), first.begin() + 3), (std::vector<int>{32, 33, 34})) << "VPS, SPS, PPS";
  EXPECT_EQ(nalTypes(units[1]).front(), 1) << "a plain picture carries no parameter sets";
  EXPECT_EQ(nalTypes(units[2]).front(), 32) << "parameter sets before the asked-for key picture";
  for (int type : nalTypes(units[2])) {
    // Types below 32 carry picture data; 19 and 20 are the two IDR types.
    if (type < 32) {
      EXPECT_TRUE(type == 19 || type == 20) << "the key picture is IDR, not " << type;
    }
  }

  // One decoder takes the units in order, since the plain picture may refer to the one before it.
  FfmpegDecoder all;
  for (const auto& unit : units) {
    EXPECT_EQ(all.decode(unit).size(), std::size_t(PhoneScreen::kWidth) * PhoneScreen::kHeight);
  }

  FfmpegDecoder late;  // joins at the key picture, as after a lost packet and a key frame request
  const std::vector<std::uint8_t> luma = late.decode(units[2]);
  ASSERT_EQ(luma.size(), std::size_t(PhoneScreen::kWidth) * PhoneScreen::kHeight);
  const Rect button = PhoneScreen::buttonFrame();
  // The button starts at (90, 196), so this samples pixel (120, 200), at index 200 * 360 + 120 =
  // 72120. The tolerance allows for lossy coding.
  const int seen = luma[static_cast<std::size_t>(button.y + 4) * PhoneScreen::kWidth + button.x + 30];
  EXPECT_NEAR(seen, expectedLuma({10, 110, 240}), 10) << "the app's button where the screen drew it";
}

TEST(HevcEncoder, RefusesAPictureOfAnotherSize) {
  HevcEncoder encoder(64, 64, 30);
  PhoneScreen screen;
  EXPECT_THROW(encoder.encode(drawScreen(screen, "09:41"), true), std::runtime_error);
}

}  // namespace
}  // namespace tools::phone::screen
