/*
 * Feeds LiveDecoder with HEVC clips encoded for the test and compares its pictures with those of
 * the ffmpeg program, and its failures by their text. A clip is cut into access units, which go to
 * a decoder in stream order, because its session and reference pictures carry over from call to
 * call. The later tests check nalUnits, fit and cut on hand-written values and need no decoder.
 */
#include "phone/video/live_decoder.hpp"

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "tests/support/phone/hevc_clips.hpp"

namespace valtric::phone::video {
namespace {

using testing::accessUnits;
using testing::bgraChecksum;
using testing::ClipShape;
using testing::ffmpegChecksums;
using testing::makeClip;

// Rows can be longer than their pixels, so the stride goes along: at width 402 a row has 1608
// bytes of pixels but takes 1664.
std::uint64_t checksum(const platform::Image& image) {
  return bgraChecksum(image.pixels.get(), image.width, image.height, image.stride);
}

// The type is the six bits below the top bit of the first byte: 0x42 gives 33, the SPS. The unit
// must not be empty.
std::uint8_t typeOf(base::ByteView unit) { return (unit[0] >> 1) & 0x3F; }

// The access unit with only the units whose type `keep` accepts, each behind a 4-byte start code.
template <typename Keep>
base::Bytes filtered(const base::Bytes& unit, Keep keep) {
  base::Bytes out;
  for (base::ByteView nal : nalUnits(unit)) {
    // The empty check comes first because typeOf reads the first byte.
    if (nal.empty() || !keep(typeOf(nal))) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

// Returns an empty string on success. It stops at decodePixels, so failures of the BGRA conversion
// do not show up here.
std::string failureOf(LiveDecoder& decoder, const base::Bytes& unit) {
  try {
    decoder.decodePixels(unit);
  } catch (const FrameError& e) {
    return e.what();
  }
  return "";
}

struct DecodeCase {
  const char* name;
  // In the order the cases use: width, height, number of frames, distance between key frames, and
  // encoder settings.
  ClipShape clip;
};

class DecodesAsFfmpeg : public ::testing::TestWithParam<DecodeCase> {};

// Every access unit gives its picture at once, cropped to the encoded size, pixel for pixel what
// the ffmpeg program decodes and converts from the same stream.
TEST_P(DecodesAsFfmpeg, OnePictureForEachAccessUnit) {
  const ClipShape& shape = GetParam().clip;
  const auto clip = makeClip(shape);
  const std::vector<base::Bytes> units = accessUnits(clip);
  const std::vector<std::uint64_t> expected = ffmpegChecksums(clip, shape.width, shape.height);
  ASSERT_EQ(units.size(), static_cast<std::size_t>(shape.frames));
  // Both counts are asserted before the loop, which indexes the two lists together.
  ASSERT_EQ(expected.size(), units.size());
  // One decoder serves the whole clip, since pictures between key frames build on earlier ones.
  LiveDecoder decoder;
  for (std::size_t i = 0; i < units.size(); ++i) {
    // A picture held back for a later access unit would make this call throw, so the loop also
    // proves that there is no delay.
    const platform::Image image = decoder.decode(units[i]);
    EXPECT_EQ(image.width, shape.width) << i;
    EXPECT_EQ(image.height, shape.height) << i;
    EXPECT_GE(image.stride, static_cast<std::size_t>(shape.width) * 4);
    EXPECT_EQ(checksum(image), expected[i]) << "picture " << i;
  }
}

// None of these sizes is a multiple of 8, the smallest HEVC coding block, so each coded picture is
// larger than the clip and has to be cropped: 402x874 needs at least 408x880. The aud and hash
// settings add units that the decoder must leave out of the sample.
INSTANTIATE_TEST_SUITE_P(Clips, DecodesAsFfmpeg,
                         ::testing::Values(DecodeCase{"PhoneSizeCropped", {402, 874, 8, 4, ""}},
                                           DecodeCase{"WithDelimiters", {402, 874, 8, 4, "aud=1"}},
                                           DecodeCase{"WithPictureHashSei", {250, 542, 6, 3, "hash=2"}},
                                           DecodeCase{"DelimitersAndSei", {330, 206, 6, 6, "aud=1:hash=1"}},
                                           DecodeCase{"FullPhoneScreen", {1170, 2532, 3, 2, "aud=1"}}),
                         [](const auto& info) { return info.param.name; });

class DecoderFailures : public ::testing::Test {
 protected:
  void SetUp() override { units = accessUnits(makeClip({402, 874, 6, 3, "aud=1"})); }
  std::vector<base::Bytes> units;  // key frames at 0 and 3
};

TEST_F(DecoderFailures, FramesBeforeTheFirstKeyFrameWait) {
  LiveDecoder decoder;
  EXPECT_EQ(failureOf(decoder, units[1]), "waiting for keyframe");
  EXPECT_EQ(failureOf(decoder, units[2]), "waiting for keyframe");
  // The earlier failures leave the decoder usable: frame 3 brings parameter sets and opens the
  // session, and frame 4 then relies on it.
  EXPECT_EQ(decoder.decode(units[3]).height, 874);
  EXPECT_EQ(decoder.decode(units[4]).height, 874);
}

TEST_F(DecoderFailures, TextsOfBrokenFrames) {
  // Types below 32 are picture slices, 32 to 34 are the parameter sets, and delimiters and SEI
  // come after them.
  const auto setsOnly = [](std::uint8_t t) { return t >= 32 && t <= 34; };
  const auto noVps = [](std::uint8_t t) { return t != 32; };
  const auto noSlices = [](std::uint8_t t) { return t >= 32; };
  // The check for slices runs before the one for parameter sets, so sets without a slice give
  // "missing picture". With slices present but the VPS gone, two sets reach renew, which wants
  // three.
  struct Case {
    const char* name;
    base::Bytes unit;
    const char* text;
  } cases[] = {
      {"parameter sets only", filtered(units[0], setsOnly), "missing picture"},
      {"delimiter and SEI only", filtered(units[0], noSlices), "missing picture"},
      {"no start code", base::Bytes{0x26, 0x01, 0xAF, 0x00}, "missing picture"},
      {"a set missing", filtered(units[0], noVps), "no parameter sets or slices in the frame"},
  };
  for (const Case& c : cases) {
    LiveDecoder decoder;
    EXPECT_EQ(failureOf(decoder, c.unit), c.text) << c.name;
  }
}

// The decoder reads the parameter sets with the first slice, so bad ones fail that frame.
TEST_F(DecoderFailures, GarbageParameterSetsFailTheFrame) {
  base::Bytes unit = units[0];
  for (base::ByteView nal : nalUnits(units[0])) {
    if (typeOf(nal) != 33) continue;  // overwrite the SPS after its header
    // The views point into units[0], so the offset is carried over to the copy. Skipping the two
    // header bytes keeps the type at 33, and a run of 0xFF cannot form a start code.
    auto at = unit.begin() + (nal.data() - units[0].data());
    std::fill(at + 2, at + static_cast<std::ptrdiff_t>(nal.size()), 0xFF);
  }
  LiveDecoder decoder;
  // rfind with position 0 tests for a prefix. FFmpeg's error codes are negative, hence the minus
  // sign.
  EXPECT_EQ(failureOf(decoder, unit).rfind("decode: -", 0), 0u) << failureOf(decoder, unit);
}

TEST_F(DecoderFailures, ASliceOfNoiseFailsToDecode) {
  LiveDecoder decoder;
  // Opens the session first; without it the noise would fail with "waiting for keyframe" and never
  // reach the decoder.
  decoder.decode(units[0]);
  base::Bytes noise{0, 0, 0, 1, 0x02, 0x01};  // a trailing picture slice
  // The bytes fall from 0xFF to 0x42 and never reach zero, so no start code appears inside the
  // slice.
  for (int i = 0; i < 64; ++i) noise.push_back(static_cast<std::uint8_t>(0xFF - i * 3));
  EXPECT_EQ(failureOf(decoder, noise).rfind("decode: ", 0), 0u) << failureOf(decoder, noise);
}

TEST(LiveDecoder, NewParameterSetsMakeANewSession) {
  const auto small = accessUnits(makeClip({250, 542, 2, 2, ""}));
  const auto large = accessUnits(makeClip({402, 874, 8, 4, ""}));
  LiveDecoder decoder;
  EXPECT_EQ(decoder.decode(small[0]).width, 250);
  EXPECT_EQ(decoder.decode(large[0]).width, 402);
  EXPECT_EQ(decoder.decode(large[1]).width, 402);
  // The decoder remembers just the latest parameter sets, so going back to the small clip makes a
  // new session again.
  EXPECT_EQ(decoder.decode(small[0]).width, 250);
}

TEST(LiveDecoder, KeyFrameDecodesAlone) {
  const auto units = accessUnits(makeClip({402, 874, 8, 4, ""}));
  EXPECT_EQ(decodeKeyFrame(units[4]).height, 874);
  // Frame 5 follows the key frame at 4, and a decoder of its own has no session for it.
  EXPECT_THROW(decodeKeyFrame(units[5]), FrameError);
}

// A four-byte code is a three-byte code with a zero in front, so nalUnits drops at most one zero
// before a code. In 26 05 00 00 00 00 01 the code takes the last two zeros and the 01, one more
// zero is dropped, and the unit keeps 26 05 00.
TEST(NalUnits, SplitsAtThreeAndFourByteStartCodes) {
  struct Case {
    const char* name;
    base::Bytes data;
    std::vector<base::Bytes> units;
  } cases[] = {
      {"four-byte codes", {0, 0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1}, {{0x40, 1}, {0x42, 1}}},
      {"three-byte codes", {0, 0, 1, 0x40, 1, 0, 0, 1, 0x42}, {{0x40, 1}, {0x42}}},
      {"bytes before the first code", {7, 7, 0, 0, 1, 0x26}, {{0x26}}},
      {"no start code", {0x26, 1, 2}, {}},
      {"empty unit between codes", {0, 0, 1, 0, 0, 1, 0x26}, {{}, {0x26}}},
      {"trailing zero bytes stay but one", {0, 0, 1, 0x26, 5, 0, 0, 0, 0, 1, 0x02}, {{0x26, 5, 0}, {0x02}}},
      {"code at the very end", {0, 0, 1, 0x26, 0, 0, 1}, {{0x26}, {}}},
      {"ones that start no code", {1, 0, 1, 0, 0, 1, 0x26, 1, 0, 1, 1, 0, 0, 0, 1, 2}, {{0x26, 1, 0, 1, 1}, {2}}},
  };
  for (const Case& c : cases) {
    std::vector<base::Bytes> got;
    // The views are copied into byte vectors so that they compare with the expected ones by
    // content.
    for (base::ByteView unit : nalUnits(c.data)) got.emplace_back(unit.begin(), unit.end());
    EXPECT_EQ(got, c.units) << c.name;
  }
}

// For 592x1280 the scales are 1280/2532 = 0.5055 and 592/1170 = 0.5060. The smaller one gives
// 591x1280, which leaves one filler column. At 1235x2532 the scale is exactly 1, so the scaled
// branch does not apply and the 65 extra pixels rule the picture out.
TEST(Fit, PortraitScreen) {
  const PixelSize screen{1170, 2532};
  struct Case {
    PixelSize picture;
    std::optional<PixelSize> fitted;
  } cases[] = {
      {{1170, 2532}, screen},
      {{1234, 2596}, screen},                 // 64 filler pixels each way
      {{1235, 2532}, std::nullopt},           // 65 wider
      {{1170, 2597}, std::nullopt},           // 65 taller
      {{585, 1266}, PixelSize{585, 1266}},    // half size
      {{592, 1280}, PixelSize{591, 1280}},    // scaled from the shorter side
      {{2532, 1170}, PixelSize{2532, 1170}},  // turned
      {{2596, 1234}, PixelSize{2532, 1170}},  // turned with filler
      {{1266, 585}, PixelSize{1266, 585}},    // turned half size
      {{1169, 2532}, PixelSize{1169, 2530}},  // a scaled copy, rounded
      {{100, 2532}, std::nullopt},            // something else
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit(c.picture, screen), c.fitted) << c.picture.width << "x" << c.picture.height;
  }
  EXPECT_EQ(fit({1170, 2532}, std::nullopt), std::nullopt);
  // A screen without area is turned away before fit divides by its sides.
  EXPECT_EQ(fit({40, 40}, PixelSize{0, 0}), std::nullopt);
}

TEST(Cut, TakesTheTopLeftAndSharesThePixels) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(1234 * 4 * 2596);
  // This pointer aims at the bytes but shares ownership of the vector, which lives as long as an
  // image uses it.
  const platform::Image image{1234, 2596, 1234 * 4, std::shared_ptr<const std::uint8_t>(pixels, pixels->data())};
  const auto part = cut(image, PixelSize{1170, 2532});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->width, 1170);
  EXPECT_EQ(part->height, 2532);
  // The stride stays at 4936 bytes although a row now shows 4680; stepping by the new width would
  // skew the picture.
  EXPECT_EQ(part->stride, image.stride);
  EXPECT_EQ(part->pixels.get(), image.pixels.get());
  // 1234 is 234 pixels more than this screen's width, beyond the 64 allowed, and no scaled or
  // turned form fits either.
  EXPECT_FALSE(cut(image, PixelSize{1000, 2532}));
}

}  // namespace
}  // namespace valtric::phone::video
