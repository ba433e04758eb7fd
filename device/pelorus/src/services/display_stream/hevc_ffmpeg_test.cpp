// The media road against FFmpeg: x265-encoded clips, packetised by FFmpeg's RTP HEVC muxer,
// reassembled here, decoded by FFmpeg's decoder frame for frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "services/display_stream/hevc_depacketizer.hpp"
#include "services/display_stream/rtp.hpp"
#include "tests/support/media/ffmpeg_hevc.hpp"

namespace pelorus::services::display_stream {
namespace {

constexpr int kFrames = 60;
constexpr int kKeyint = 15;
constexpr std::uint32_t kTicksPerFrame = 90000 / 60;

class HevcFfmpegTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::filesystem::temp_directory_path() / ("hevc-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    auto clip = testing::make_hevc_clip(dir_, kFrames, kKeyint, "640x480");
    std::ifstream in(clip, std::ios::binary);
    clip_ = Bytes(std::istreambuf_iterator<char>(in), {});
    packets_ = testing::keep_first_parameter_sets(testing::rtp_packetize(clip));
    reference_ = testing::decode_frames(clip_);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // The access units our depacketizer hands out for these datagrams, taken at every marker bit.
  static std::vector<Bytes> assemble(const std::vector<Bytes>& datagrams) {
    HevcDepacketizer d;
    std::vector<Bytes> units;
    for (const Bytes& datagram : datagrams) {
      auto p = RtpPacket::parse(datagram);
      if (!p) continue;
      d.push(p->sequence_number, p->timestamp, p->payload);
      if (p->marker) units.push_back(d.take_output());
    }
    units.push_back(d.take_output());
    return units;
  }
  static Bytes joined(const std::vector<Bytes>& units, std::size_t from = 0) {
    Bytes all;
    for (std::size_t i = from; i < units.size(); ++i) append(all, units[i]);
    return all;
  }
  static std::size_t frame_of(const Bytes& datagram) {
    auto first = RtpPacket::parse(packets_.front())->timestamp;
    return (RtpPacket::parse(datagram)->timestamp - first) / kTicksPerFrame;
  }

  static inline std::filesystem::path dir_;
  static inline Bytes clip_;
  static inline std::vector<Bytes> packets_;
  static inline std::vector<std::uint64_t> reference_;
};

TEST_F(HevcFfmpegTest, InOrderStreamDecodesFrameForFrame) {
  ASSERT_EQ(reference_.size(), static_cast<std::size_t>(kFrames));
  ASSERT_GT(packets_.size(), static_cast<std::size_t>(kFrames));  // some pictures need fragments
  EXPECT_EQ(testing::decode_frames(joined(assemble(packets_))), reference_);
}

TEST_F(HevcFfmpegTest, ReorderingAndDuplicatesChangeNothing) {
  std::mt19937 random(7);
  std::vector<Bytes> shuffled = packets_;
  // The first packet stays first: it is where the receiver starts counting.
  for (std::size_t i = 1; i + 6 < shuffled.size(); i += 6)
    std::shuffle(shuffled.begin() + static_cast<long>(i), shuffled.begin() + static_cast<long>(i + 6), random);
  std::vector<Bytes> with_copies;
  for (std::size_t i = 0; i < shuffled.size(); ++i) {
    with_copies.push_back(shuffled[i]);
    if (i % 5 == 0) with_copies.push_back(shuffled[i]);
    if (i % 7 == 0 && i > 3) with_copies.push_back(shuffled[i - 3]);  // a late copy
  }
  EXPECT_EQ(testing::decode_frames(joined(assemble(with_copies))), reference_);
}

TEST_F(HevcFfmpegTest, LossCostsOnlyThePicturesThatDependOnIt) {
  std::vector<Bytes> lossy;
  bool dropped = false;
  for (const Bytes& p : packets_) {
    if (!dropped && frame_of(p) == kKeyint + 3) {  // a P picture of the second GOP
      dropped = true;
      continue;
    }
    lossy.push_back(p);
  }
  // The gap is never filled: more than 128 packets must pile up before the stream moves on.
  ASSERT_GT(lossy.size(), 200u);
  std::vector<std::uint64_t> decoded = testing::decode_frames(joined(assemble(lossy)));
  std::size_t tail = kFrames - 2 * kKeyint;
  ASSERT_GE(decoded.size(), tail);
  EXPECT_TRUE(std::equal(reference_.end() - static_cast<long>(tail), reference_.end(),
                         decoded.end() - static_cast<long>(tail)));
}

TEST_F(HevcFfmpegTest, KeyPicturesCarryTheParameterSetsForALateDecoder) {
  std::vector<Bytes> units = assemble(packets_);
  // Each access unit of a key picture after the first starts with the stored VPS.
  std::size_t third_key = 0;
  for (std::size_t i = 1, keys = 0; i < units.size(); ++i) {
    const Bytes& u = units[i];
    for (std::size_t k = 0; k + 5 < u.size(); ++k) {
      if (u[k] == 0 && u[k + 1] == 0 && u[k + 2] == 0 && u[k + 3] == 1 && ((u[k + 4] >> 1) & 0x3F) == 32) {
        if (++keys == 2) third_key = i;
        break;
      }
    }
  }
  ASSERT_GT(third_key, 0u);
  // A decoder that joins there needs nothing from before.
  std::vector<std::uint64_t> decoded = testing::decode_frames(joined(units, third_key));
  std::size_t from = reference_.size() - decoded.size();
  ASSERT_FALSE(decoded.empty());
  EXPECT_EQ(from % kKeyint, 0u);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), reference_.begin() + static_cast<long>(from)));
}

TEST_F(HevcFfmpegTest, DamagedPayloadsNeverCrash) {
  std::mt19937 random(11);
  std::vector<Bytes> damaged;
  for (Bytes p : packets_) {
    if (random() % 4 == 0 && p.size() > 14) p.resize(12 + random() % (p.size() - 12));
    if (random() % 5 == 0 && p.size() > 13) p[12 + random() % (p.size() - 12)] ^= static_cast<std::uint8_t>(random());
    damaged.push_back(std::move(p));
  }
  std::vector<Bytes> units = assemble(damaged);
  EXPECT_FALSE(units.empty());
  testing::decode_frames(joined(units));
}

}  // namespace
}  // namespace pelorus::services::display_stream
