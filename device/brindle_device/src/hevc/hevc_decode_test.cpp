// Decoding one access unit, checked against FFmpeg's own program decoding the same bytes.
#include "hevc/hevc_decode.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/media/annexb.hpp"
#include "tests/support/media/ffmpeg_hevc.hpp"
#include "watch/nal_inspection.hpp"

namespace brindle_device::hevc {
namespace {

using pelorus::Bytes;
using pelorus::testing::read_bytes;

// Makes a small HEVC clip for each test and splits it into access units; the tests rely on units 0
// and 6 being key frames and unit 1 not. The process id in the directory name keeps test programs
// running at the same time apart.
class HevcDecode : public ::testing::Test {
 protected:
  HevcDecode() {
    std::filesystem::create_directories(dir);
    clip = pelorus::testing::make_hevc_clip(dir, 12, 6, "176x144", "aud=1");
    units = watch::access_units(read_bytes(clip));
  }
  ~HevcDecode() override { std::filesystem::remove_all(dir); }

  // The first picture of `unit` as FFmpeg's program turns it into BGRA.
  Bytes ffmpeg_bgra(const Bytes& unit) {
    const auto in = dir / "unit.hevc", out = dir / "unit.bgra";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(unit.data()), static_cast<std::streamsize>(unit.size()));
    // Later calls in a test reuse both paths, so -y is needed: without it ffmpeg would refuse to
    // overwrite the earlier output.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -f hevc -i " + in.string() +
                                " -frames:v 1 -pix_fmt bgra -f rawvideo " + out.string();
    // ADD_FAILURE records the failure and goes on; the ASSERT macros can't be used in a function
    // that returns a value.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "ffmpeg failed: " << command;
    return read_bytes(out);
  }

  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("hevc-decode-" + std::to_string(::getpid()));
  std::filesystem::path clip;
  std::vector<Bytes> units;
};

TEST_F(HevcDecode, AKeyFrameDecodesAsFfmpegDecodesIt) {
  // Unit 6 comes from the middle of the clip, which shows that decode() needs nothing from the
  // units before it.
  for (std::size_t key : {std::size_t{0}, std::size_t{6}}) {
    SCOPED_TRACE(key);
    ASSERT_GT(units.size(), key);
    ASSERT_TRUE(watch::has_irap(units[key]));
    const auto decoded = decode(units[key]);
    // The streamed std::get runs only when the assertion fails, and then the string is the
    // alternative held.
    ASSERT_TRUE(std::holds_alternative<Picture>(decoded)) << std::get<std::string>(decoded);
    const Picture& picture = std::get<Picture>(decoded);
    EXPECT_EQ(picture.width, 176u);
    EXPECT_EQ(picture.height, 144u);
    const Bytes theirs = ffmpeg_bgra(units[key]);
    ASSERT_EQ(picture.bgra.size(), theirs.size());
    std::size_t largest = 0;
    // The sizes were asserted equal, so the index fits both buffers. The difference is taken as a
    // signed number: 198 against 200 gives -2, counted as 2 and still accepted.
    for (std::size_t i = 0; i < theirs.size(); ++i)
      largest = std::max<std::size_t>(largest, std::abs(int(picture.bgra[i]) - int(theirs[i])));
    EXPECT_LE(largest, 2u) << "as far from FFmpeg's pixels as rounding goes";
    EXPECT_EQ(picture.bgra[3], 0xFF) << "opaque";
  }
}

TEST_F(HevcDecode, AFrameWithoutItsParameterSetsOrSlicesIsRefused) {
  ASSERT_GE(units.size(), 2u);
  // A key frame here could carry its own parameter sets and would then decode, which would defeat
  // the first case.
  ASSERT_FALSE(watch::has_irap(units[1]));
  Bytes sets_alone;
  // Keeps just the VPS, SPS and PPS, types 32 to 34, and puts each back into Annex B form, so that
  // the slice is the one thing missing.
  for (pelorus::ByteView unit : watch::nal_unit_bodies(units[0]))
    if (const int type = (unit[0] >> 1) & 0x3F; type >= 32 && type <= 34)
      pelorus::append(sets_alone, pelorus::testing::annexb({Bytes(unit.begin(), unit.end())}));
  const std::string refused(kNoParameterSets);
  const struct {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"a picture that leans on an earlier one", units[1]},
      {"parameter sets without a picture", sets_alone},
      {"nothing", Bytes{}},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.frame);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.what;
    EXPECT_EQ(std::get<std::string>(decoded), refused) << c.what;
  }
}

TEST_F(HevcDecode, APictureThatDoesNotDecodeSaysSo) {
  // The key frame's units with the slice's data cut to its header.
  Bytes broken;
  for (pelorus::ByteView unit : watch::nal_unit_bodies(units[0])) {
    const int type = (unit[0] >> 1) & 0x3F;
    // A slice keeps at most 3 bytes, its two-byte header and one more, and other units stay whole.
    // All four required types are therefore still present, so the frame passes the first check and
    // the error has to come from a later step.
    const Bytes kept(unit.begin(), unit.begin() + (type < 32 ? std::min<std::size_t>(unit.size(), 3) : unit.size()));
    pelorus::append(broken, pelorus::testing::annexb({kept}));
  }
  const auto decoded = decode(broken);
  ASSERT_TRUE(std::holds_alternative<std::string>(decoded));
  // Only the start is compared, because the rest names the step that failed and carries FFmpeg's
  // own wording.
  EXPECT_TRUE(std::get<std::string>(decoded).starts_with("the frame didn't decode ("))
      << std::get<std::string>(decoded);
}

}  // namespace
}  // namespace brindle_device::hevc
