// The frame assembly on hand-made packets for the rules at its edges, and on x265 clips packetised by
// FFmpeg's RTP muxer with reordering, duplicates, loss and damage: what it hands out, taken as the
// watch takes it (nothing but a key frame after a reported break), decodes with FFmpeg's decoder to
// exactly the pictures of the clip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include "services/display_stream/rtp.hpp"
#include "tests/support/media/annexb.hpp"
#include "tests/support/media/ffmpeg_hevc.hpp"
#include "valtric_video/video_pipeline.hpp"

namespace valtric_video {
namespace {

using namespace std::chrono_literals;
using pelorus::services::display_stream::RtpPacket;

// A Main-profile level-3.1 SPS: "hvc1.1.6.L93.B0".
const Bytes kVpsUnit = {0x40, 0x01, 0x0C, 0x01};
// The byte 0x5D is 93, which shows up as L93 in the codec string. The short SPS in the first
// NalHelpers test ends on the same byte.
const Bytes kSpsUnit = {0x42, 0x01, 0x01, 0x01, 0x60, 0, 0, 0, 0xB0, 0, 0, 0, 0, 0, 0x5D, 0xA0, 0x02};
const Bytes kPpsUnit = {0x44, 0x01, 0xC1};
// The unit type sits in bits 1 to 6 of the first byte, so 0x26 >> 1 gives 19. The top bit of the
// third byte marks the first slice of a picture; that bit is what separates kTrail (0x80) from
// kTrailMore (0x00).
const Bytes kIdr = {0x26, 0x01, 0x80, 0x11, 0x22};    // IDR_W_RADL, first slice of the picture
const Bytes kTrail = {0x02, 0x01, 0x80, 0x33, 0x44};  // TRAIL_R, first slice
const Bytes kTrailMore = {0x02, 0x01, 0x00, 0x55};    // TRAIL_R, not the first slice

using pelorus::testing::annexb;

// Builds an aggregation packet: a two-byte payload header of type 0x60 >> 1 = 48, then every unit
// behind its 16-bit size, high byte first. kPpsUnit becomes 00 03 44 01 C1. A unit has to be
// shorter than 65536 bytes, because higher size bits are cut off.
Bytes aggregation(std::initializer_list<Bytes> units) {
  Bytes out = {0x60, 0x01};
  for (const Bytes& u : units) {
    out.push_back(static_cast<std::uint8_t>(u.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(u.size()));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// The fragments of one NAL unit, `pieces` of them.
std::vector<Bytes> fragments(const Bytes& nal, std::size_t pieces) {
  std::vector<Bytes> out;
  // The two header bytes are not fragment data, so `nal` needs at least two bytes and `pieces`
  // must not be zero. The step rounds up: 12 bytes in 3 pieces give a body of 10, a step of 4 and
  // pieces of 4, 4 and 2. A body of 4 in 3 pieces has a step of 2 and yields just two fragments.
  const std::size_t body = nal.size() - 2, step = (body + pieces - 1) / pieces;
  for (std::size_t at = 0; at < body; at += step) {
    // The FU header holds the unit's own type in its low six bits and leaves the top two for the
    // start and end marks. A type 1 unit in three pieces gets 0x81, 0x01 and 0x41.
    std::uint8_t header = nal_type(nal[0]);
    if (at == 0) header |= 0x80;
    if (at + step >= body) header |= 0x40;
    // The mask 0x81 keeps the forbidden bit and the highest layer id bit of the first byte, and
    // the fragment type replaces the bits between them. The receiver needs both header bytes and
    // the FU header to rebuild the unit.
    Bytes f = {static_cast<std::uint8_t>((nal[0] & 0x81) | (kFragmentation << 1)), nal[1], header};
    f.insert(f.end(), nal.begin() + 2 + at, nal.begin() + 2 + std::min(body, at + step));
    out.push_back(std::move(f));
  }
  return out;
}

// Drives one pipeline and gathers what the pushes return, so a test can check the sum of many
// calls. The clock stands still unless a test moves `now`, which keeps the time limits out of
// tests that don't concern them.
struct Feed {
  VideoPipeline pipeline;
  Instant now{};
  std::vector<CompletedFrame> out;
  bool wanted = false;

  void push(std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes& payload, bool keep = true) {
    for (CompletedFrame& f : pipeline.push(now, seq, ts, marker, payload, keep)) out.push_back(std::move(f));
    // The call has to stand on the left of ||. It clears the pipeline's flag, and on the right it
    // would be skipped once `wanted` is true. `wanted` therefore stays set after the first
    // request.
    wanted = pipeline.take_keyframe_wanted() || wanted;
  }
  // Valid for frames pushed with `keep` true; without it the pointer is null. An index past the
  // end throws, which fails the test.
  Bytes bytes(std::size_t i) const { return *out.at(i).bytes; }
};

TEST(NalHelpers, TheCodecStringOfAnSpsAndItsLowerBound) {
  EXPECT_EQ(hevc_codec(annexb({kSpsUnit})), "hvc1.1.6.L93.B0");
  // An emulation-prevention byte does not count: twelve bytes are left, too few.
  Bytes short_sps = {0x42, 0x01, 0x01, 0x01, 0x60, 0, 0, 3, 0, 0xB0, 0, 0, 0, 0, 0};
  EXPECT_EQ(hevc_codec(annexb({short_sps})), std::nullopt);
  // The level is the thirteenth byte after the unit header once the inserted 3 is taken out, so
  // this one byte turns the refusal into a full codec string.
  short_sps.push_back(0x5D);
  EXPECT_EQ(hevc_codec(annexb({short_sps})), "hvc1.1.6.L93.B0");
}

TEST(NalHelpers, UnitsKeepTheirStartCodesOfThreeOrFourBytes) {
  // Three zeros stand before the second unit's 1. The first of them belongs to that unit's
  // four-byte start code and not to the end of the unit before it, as the two comparisons below
  // check.
  const Bytes stream = {0, 0, 1, 0x40, 1, 0, 0, 0, 1, 0x42, 1, 7, 0, 0, 1, 0x44, 1};
  const std::vector<ByteView> units = nal_units(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0, 0, 1, 0x40, 1}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0, 0, 0, 1, 0x42, 1, 7}));
  EXPECT_EQ(nal_type_of_unit(units[2]), 34);
}

TEST(NalHelpers, WhatCanStartTheStream) {
  Bytes vps_less = aggregation({kSpsUnit, kPpsUnit});
  Bytes sets_and_slice = aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr});
  Bytes middle_slice_in_ap = aggregation({kTrailMore});
  // Eight bytes in two pieces put three body bytes in each. The byte with the first-slice bit
  // directly follows the FU header of piece 0, so that piece alone can show whether the slice
  // opens a picture.
  std::vector<Bytes> idr_parts = fragments(Bytes{0x26, 0x01, 0x80, 1, 2, 3, 4, 5}, 2);
  std::vector<Bytes> later_parts = fragments(Bytes{0x26, 0x01, 0x00, 1, 2, 3, 4, 5}, 2);
  // The short payloads differ on purpose: a two-byte slice has no byte that could hold the
  // first-slice bit and is refused, while a single byte, less than a unit header, is accepted.
  struct Case {
    const char* what;
    Bytes payload;
    bool can;
  } cases[] = {
      {"a VPS", kVpsUnit, true},
      {"an SPS alone", kSpsUnit, false},
      {"a PPS alone", kPpsUnit, false},
      {"a first slice", kIdr, true},
      {"a later slice", kTrailMore, false},
      {"a slice of two bytes", {0x02, 0x01}, false},
      {"sets without a VPS", vps_less, false},
      {"all sets and a first slice", sets_and_slice, true},
      {"an AP with a later slice", middle_slice_in_ap, false},
      {"a first fragment of a first slice", idr_parts[0], true},
      {"a first fragment of a later slice", later_parts[0], false},
      {"a last fragment", idr_parts[1], false},
      {"one byte", {0x02}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(can_start_stream(c.payload), c.can) << c.what;
}

TEST(VideoPipeline, ReordersPacketsOfOneAccessUnit) {
  Feed feed;
  feed.push(10, 100, false, aggregation({kVpsUnit, kSpsUnit, kPpsUnit}));
  // Number 12 carries the marker but arrives before 11. The unit must not be completed until 11
  // has filled the gap, or the IDR slice would be missing from it.
  feed.push(12, 100, true, kTrailMore);
  feed.push(11, 100, false, kIdr);
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.bytes(0), annexb({kVpsUnit, kSpsUnit, kPpsUnit, kIdr, kTrailMore}));
  EXPECT_TRUE(feed.out[0].key);
  EXPECT_EQ(feed.out[0].ack, 100u);
  // A gap that closes by itself is reordering and not loss, so no key frame is requested.
  EXPECT_FALSE(feed.wanted);
}

TEST(VideoPipeline, AKeyFrameWithoutItsSetsGetsTheStoredOnesInFrontInOrder) {
  Feed feed;
  feed.push(1, 100, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  feed.push(2, 200, true, kTrail);
  // The new PPS comes ahead of the slice without a VPS or SPS. The expected result takes those two
  // from timestamp 100 and still has the PPS once, in third place.
  feed.push(3, 300, false, aggregation({kPpsUnit}));
  feed.push(4, 300, true, kIdr);
  ASSERT_EQ(feed.out.size(), 3u);
  EXPECT_EQ(feed.bytes(0), annexb({kVpsUnit, kSpsUnit, kPpsUnit, kIdr})) << "unchanged: it carries its sets";
  EXPECT_FALSE(feed.out[1].key);
  EXPECT_EQ(feed.bytes(2), annexb({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
}

TEST(VideoPipeline, ATimestampChangeCompletesAUnitWithoutAnAcknowledgement) {
  Feed feed;
  feed.push(1, 100, false, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  // This one push returns two frames: the new timestamp closes unit 100, which had no marker and
  // so gets no `ack`, and the marker closes unit 200.
  feed.push(2, 200, true, kTrail);
  ASSERT_EQ(feed.out.size(), 2u);
  EXPECT_EQ(feed.out[0].ack, std::nullopt);
  EXPECT_EQ(feed.out[1].ack, 200u);
}

TEST(VideoPipeline, AStreamJoinedInTheMiddleWaitsForAStartPoint) {
  Feed feed;
  // Neither of these packets can begin the stream, so they are held back. The clock doesn't move,
  // which means that the packet with number 7 starts the output and not the kStartWait limit.
  feed.push(5, 100, true, kTrailMore);
  feed.push(6, 200, false, kTrailMore);
  EXPECT_TRUE(feed.out.empty());
  feed.push(7, 300, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_TRUE(feed.out[0].key);
  EXPECT_TRUE(feed.wanted) << "the buffered slices were dropped";
}

TEST(VideoPipeline, OnlyParameterSetsBufferedBeforeTheStartAskForNothing) {
  Feed feed;
  // An SPS alone is no start point but a VPS is, so the SPS is already waiting when the stream
  // begins at number 6. It still has to be used, and in its place behind the VPS.
  feed.push(5, 100, false, kSpsUnit);
  feed.push(6, 100, false, kVpsUnit);
  feed.push(7, 100, false, kPpsUnit);
  feed.push(8, 100, true, kIdr);
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.bytes(0), annexb({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  EXPECT_FALSE(feed.wanted);
}

TEST(VideoPipeline, AFirstKeyWithoutSetsWaitsForThemAndLetsItsFollowersOutAfterIt) {
  Feed feed;
  feed.push(1, 100, true, kIdr);
  // The follower depends on a key frame that has not been handed out yet, so it is held behind it
  // instead of being returned at once.
  feed.push(2, 200, true, kTrail);
  EXPECT_TRUE(feed.out.empty());
  // The sets of the key frame's own timestamp, arriving late.
  feed.push(0, 100, false, aggregation({kVpsUnit, kSpsUnit, kPpsUnit}));
  ASSERT_EQ(feed.out.size(), 2u);
  EXPECT_EQ(feed.bytes(0), annexb({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  EXPECT_EQ(feed.out[0].ack, 100u);
  EXPECT_EQ(feed.bytes(1), annexb({kTrail}));
  EXPECT_FALSE(feed.wanted);
}

TEST(VideoPipeline, AFirstKeyWhoseSetsNeverComeExpiresAfterEightPacketsOr150Ms) {
  for (bool by_time : {false, true}) {
    Feed feed;
    feed.push(1, 100, true, kIdr);
    std::uint16_t seq = 2;
    if (by_time) {
      // Exactly 150 ms already counts as expired, so the comparison with kStartWait has to include
      // equality.
      feed.now += 150ms;
      feed.push(seq++, 200, true, kTrail);
    } else {
      // Numbers 2 to 9 are eight followers, the value of kPendingPackets. The clock stays at its
      // start here, so the count alone ends the wait.
      for (; seq < 10; ++seq) feed.push(seq, 100u * seq, true, kTrail);
    }
    EXPECT_TRUE(feed.wanted) << by_time;
    // Giving up drops the key frame but lets followers out as ordinary frames. The request checked
    // above tells the caller that they have no key frame to build on.
    for (const CompletedFrame& f : feed.out) EXPECT_FALSE(f.key) << by_time;
    EXPECT_GE(feed.out.size(), 1u) << by_time;
  }
}

TEST(VideoPipeline, ALaterKeyWithAllItsSetsReplacesAPendingOne) {
  Feed feed;
  feed.push(1, 100, true, kIdr);
  feed.push(2, 200, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  ASSERT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.out[0].ack, 200u);
  // The old pending key is gone: its sets arriving now bring nothing out.
  feed.push(3, 300, true, kTrail);
  // If the replaced key frame were still held, these sets for timestamp 100 would complete it and
  // a third frame would appear after newer ones.
  feed.push(0, 100, false, aggregation({kVpsUnit, kSpsUnit, kPpsUnit}));
  EXPECT_EQ(feed.out.size(), 2u);
}

TEST(VideoPipeline, AFragmentWithoutItsFirstPieceDropsItsTimestampAndWantsAKey) {
  Feed feed;
  feed.push(1, 100, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  Bytes slice = {0x02, 0x01, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<Bytes> parts = fragments(slice, 3);
  // Number 2 follows 1 directly, so there is no gap to wait on. The missing start bit is the sole
  // sign that the unit is incomplete.
  feed.push(2, 200, false, parts[1]);  // the first piece is lost with its sequence number taken
  feed.push(3, 200, true, parts[2]);
  feed.push(4, 300, true, kTrail);
  ASSERT_EQ(feed.out.size(), 2u);
  EXPECT_EQ(feed.bytes(1), annexb({kTrail}));
  EXPECT_TRUE(feed.wanted);
}

TEST(VideoPipeline, FragmentsAreRebuiltWithTheirHeader) {
  Feed feed;
  feed.push(1, 100, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  Bytes slice = {0x02, 0x01, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::uint16_t seq = 2;
  for (const Bytes& part : fragments(slice, 3)) {
    // The marker goes on number 4, the last of the three pieces, so the unit is completed by the
    // packet that ends the fragment.
    feed.push(seq, 200, seq == 4, part);
    ++seq;
  }
  ASSERT_EQ(feed.out.size(), 2u);
  EXPECT_EQ(feed.bytes(1), annexb({slice}));
  EXPECT_FALSE(feed.wanted);
}

// The rebuilt NAL header keeps the payload header's F bit and its whole layer id.
TEST(VideoPipeline, AFragmentKeepsItsForbiddenBitAndLayerId) {
  // In all three the type is 1. The layer id spans both bytes, one bit in the first and five in
  // the second, giving 33, 31 and 63; the last header also has the forbidden bit set.
  const Bytes headers[] = {{0x03, 0x09}, {0x02, 0xF9}, {0x83, 0xFF}};
  for (const Bytes& header : headers) {
    // A fresh pipeline for every header keeps the sequence numbers and expected counts the same in
    // each round.
    Feed feed;
    feed.push(1, 100, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
    Bytes slice = header;
    slice.insert(slice.end(), {0x80, 1, 2, 3, 4, 5, 6, 7, 8});
    std::uint16_t seq = 2;
    for (const Bytes& part : fragments(slice, 3)) {
      feed.push(seq, 200, seq == 4, part);
      ++seq;
    }
    ASSERT_EQ(feed.out.size(), 2u) << int(header[0]) << " " << int(header[1]);
    EXPECT_EQ(feed.bytes(1), annexb({slice})) << int(header[0]) << " " << int(header[1]);
  }
}

TEST(VideoPipeline, AMissingPacketHoldsTheRestUntilMoreThan128AreStored) {
  Feed feed;
  feed.push(1, 100, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}));
  // Packet 2 (timestamp 200) is lost; 3 is the rest of its unit.
  feed.push(3, 200, true, kTrailMore);
  std::uint16_t seq = 4;
  // Numbers 4 to 130 are 127 packets and with number 3 make 128 stored, which is exactly
  // kReorderLimit and still no reason to skip the gap.
  for (; seq < 4 + 127; ++seq) feed.push(seq, 100u * seq, true, kTrail);
  EXPECT_EQ(feed.out.size(), 1u);
  EXPECT_EQ(feed.pipeline.waiting(), 128u);
  // Number 131 is the 129th stored packet. The gap is given up, the store empties in this one
  // call, and numbers 4 to 131 give 128 frames besides the first key frame.
  feed.push(seq, 100u * seq, true, kTrail);
  EXPECT_TRUE(feed.wanted);
  EXPECT_EQ(feed.pipeline.waiting(), 0u);
  // Timestamp 200 is skipped; every later unit comes out.
  EXPECT_EQ(feed.out.size(), 1u + 128u);
}

TEST(VideoPipeline, WithoutKeepFramesCarryOnlyTheirAcknowledgement) {
  Feed feed;
  feed.push(1, 100, true, aggregation({kVpsUnit, kSpsUnit, kPpsUnit, kIdr}), false);
  // With `keep` false the units still go through ordering and completion, so the `ack` values are
  // the same as when the bytes are kept.
  feed.push(2, 200, true, kTrail, false);
  ASSERT_EQ(feed.out.size(), 2u);
  EXPECT_EQ(feed.out[0].bytes, nullptr);
  EXPECT_EQ(feed.out[1].ack, 200u);
}

// ---- Clips made by x265, packetised by FFmpeg ----

constexpr std::uint32_t kTicksPerFrame = 90000 / 60;

struct Clip {
  // Whole RTP datagrams with their headers; the tests parse them again before every use.
  std::vector<Bytes> datagrams;
  std::vector<std::uint64_t> pictures;  // FFmpeg's decode of the raw clip
  std::set<std::size_t> keys;           // frames that are key pictures
};

// The clip is encoded, decoded and packetised once and shared by the tests of this suite, so each
// test works on a copy of the datagrams and leaves `clip_` unchanged.
class PipelineOnFfmpegPackets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = std::filesystem::temp_directory_path() / ("video-pipeline-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const auto path = pelorus::testing::make_hevc_clip(dir_, 96, 16, "320x240");
    std::ifstream in(path, std::ios::binary);
    const Bytes raw(std::istreambuf_iterator<char>(in), {});
    clip_.pictures = pelorus::testing::decode_frames(raw);
    // Small datagrams: every picture is fragmented.
    clip_.datagrams = pelorus::testing::keep_first_parameter_sets(pelorus::testing::rtp_packetize(path, 400));
    // Relies on a key picture at every sixteenth place: for 96 pictures these are 0, 16, 32, 48,
    // 64 and 80.
    for (std::size_t k = 0; k < clip_.pictures.size(); k += 16) clip_.keys.insert(k);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  static std::size_t frame_of(std::uint32_t timestamp) {
    // Unsigned subtraction gives the right distance even when the timestamp wraps past 32 bits. A
    // timestamp 4500 ticks after the first is frame 4500 / 1500 = 3.
    return (timestamp - RtpPacket::parse(clip_.datagrams.front())->timestamp) / kTicksPerFrame;
  }

  // The frames handed out as the watch hands them: after a reported break only a key frame.
  struct Handed {
    std::vector<std::size_t> frames;
    Bytes stream;
    bool broke = false;
    bool first_is_key = false;
  };
  static Handed run(const std::vector<Bytes>& datagrams) {
    VideoPipeline pipeline;
    Instant now{};
    Handed handed;
    // Starts as broken, so nothing is handed on before the first key frame.
    bool broken = true;
    for (const Bytes& d : datagrams) {
      now += 1ms;
      const auto packet = RtpPacket::parse(d);
      if (!packet) continue;
      auto frames =
          pipeline.push(now, packet->sequence_number, packet->timestamp, packet->marker, packet->payload, true);
      // The request is read before the frames of the same push are looked at, so ordinary frames
      // that come out together with a break are already held back.
      if (pipeline.take_keyframe_wanted()) {
        broken = true;
        handed.broke = true;
      }
      for (const CompletedFrame& f : frames) {
        if (!f.bytes) continue;
        if (!f.key && broken) continue;
        if (handed.frames.empty()) handed.first_is_key = f.key;
        if (f.key) broken = false;
        EXPECT_TRUE(f.ack.has_value());
        handed.frames.push_back(frame_of(*f.ack));
        handed.stream.insert(handed.stream.end(), f.bytes->begin(), f.bytes->end());
      }
    }
    return handed;
  }

  // Every handed frame decodes to the clip's own picture at its place.
  static void expect_decodes_to_the_clip(const Handed& handed) {
    ASSERT_FALSE(handed.frames.empty());
    EXPECT_TRUE(handed.first_is_key);
    const std::vector<std::uint64_t> decoded = pelorus::testing::decode_frames(handed.stream);
    // Equal counts are required first, since the loop pairs pictures by index. A missing or extra
    // picture would otherwise shift the comparisons after it.
    ASSERT_EQ(decoded.size(), handed.frames.size());
    for (std::size_t i = 0; i < decoded.size(); ++i)
      EXPECT_EQ(decoded[i], clip_.pictures.at(handed.frames[i])) << "frame " << handed.frames[i];
  }

  static std::vector<std::size_t> all_frames() {
    std::vector<std::size_t> all(clip_.pictures.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    return all;
  }

  static inline std::filesystem::path dir_;
  static inline Clip clip_;
};

TEST_F(PipelineOnFfmpegPackets, InOrderEveryPictureComesOutAndDecodes) {
  const Handed handed = run(clip_.datagrams);
  EXPECT_FALSE(handed.broke);
  EXPECT_EQ(handed.frames, all_frames());
  expect_decodes_to_the_clip(handed);
}

TEST_F(PipelineOnFfmpegPackets, ReorderedAndRepeatedPacketsGiveTheSamePictures) {
  struct Case {
    const char* what;
    std::size_t window;
    double repeat;
  } cases[] = {{"swapped in windows of 2", 2, 0},
               {"shuffled in windows of 12", 12, 0},
               {"one in four repeated", 1, 0.25},
               {"shuffled and repeated", 6, 0.3}};
  for (const Case& c : cases) {
    // A fixed seed, set anew for each case, makes a case independent of the rows before it.
    std::mt19937 random(7);
    // The first picture's packets come in order: before a start point the pipeline drops what it
    // cannot begin with, as on a stream joined in the middle.
    std::vector<Bytes> sent = clip_.datagrams;
    std::size_t from = 0;
    while (frame_of(RtpPacket::parse(sent[from])->timestamp) == 0) ++from;
    // Shuffling within separate windows moves a packet at most 11 places in the widest case, far
    // below the 128 packets the pipeline stores before it skips a gap.
    for (std::size_t at = from; at < sent.size(); at += c.window)
      std::shuffle(sent.begin() + at, sent.begin() + std::min(sent.size(), at + c.window), random);
    std::vector<Bytes> with_repeats;
    for (const Bytes& d : sent) {
      // The copy goes in front of the last three entries, which include the packet just added: a b
      // c d e becomes a b e c d e. The copy thus arrives early and the original is the repeat.
      with_repeats.push_back(d);
      if (std::bernoulli_distribution(c.repeat)(random))
        with_repeats.insert(with_repeats.end() - std::min<std::size_t>(with_repeats.size(), 3), d);
    }
    const Handed handed = run(with_repeats);
    EXPECT_FALSE(handed.broke) << c.what;
    EXPECT_EQ(handed.frames, all_frames()) << c.what;
    expect_decodes_to_the_clip(handed);
  }
}

// A packet of frame `frame` that is not its first.
std::size_t later_packet_of(const std::vector<Bytes>& datagrams, std::size_t frame,
                            std::size_t (*frame_of)(std::uint32_t)) {
  // Skips the first match and returns the second; the size of the list means that the frame has
  // fewer than two packets.
  bool seen = false;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    if (frame_of(RtpPacket::parse(datagrams[i])->timestamp) != frame) continue;
    if (seen) return i;
    seen = true;
  }
  return datagrams.size();
}

TEST_F(PipelineOnFfmpegPackets, ALostPacketCostsOnlyThePicturesUpToTheNextKey) {
  for (std::size_t frame : {5u, 17u, 40u}) {
    std::vector<Bytes> sent = clip_.datagrams;
    const std::size_t lost = later_packet_of(sent, frame, &frame_of);
    ASSERT_LT(lost, sent.size());
    sent.erase(sent.begin() + static_cast<std::ptrdiff_t>(lost));
    const Handed handed = run(sent);
    EXPECT_TRUE(handed.broke) << frame;
    // The key strictly after the loss: 16 for frame 5, 32 for 17 and 48 for 40. A later key must
    // exist, so the chosen frames have to stay below the last one.
    const std::size_t next_key = *clip_.keys.upper_bound(frame);
    for (std::size_t f : all_frames()) {
      const bool out = std::count(handed.frames.begin(), handed.frames.end(), f) > 0;
      // For a loss in 17 this covers 17 to 31; frames 0 to 16 and those from 32 on must all be
      // handed out.
      const bool depends = f >= frame && f < next_key;
      EXPECT_EQ(out, !depends && f != frame) << "frame " << f << " after a loss in " << frame;
    }
    expect_decodes_to_the_clip(handed);
  }
}

TEST_F(PipelineOnFfmpegPackets, DamagedFragmentsAreDroppedAndTheRestDecodes) {
  struct Case {
    const char* what;
    std::uint8_t clear;  // the FU header bit cleared
    bool first;          // in the first fragment of a picture, else in its last
  } cases[] = {{"a first fragment without its start bit", 0x80, true},
               {"a last fragment without its end bit", 0x40, false}};
  for (const Case& c : cases) {
    std::vector<Bytes> sent = clip_.datagrams;
    std::size_t damaged = 0;
    for (std::size_t i = 0; i < sent.size() && damaged < 3; ++i) {
      const auto p = RtpPacket::parse(sent[i]);
      // The payload ends the datagram, so the difference in size is the offset at which it begins.
      const std::size_t header = sent[i].size() - p->payload.size();
      if (p->payload.size() < 3 || nal_type(p->payload[0]) != kFragmentation) continue;
      const std::uint8_t fu = p->payload[2];
      const std::size_t f = frame_of(p->timestamp);
      // Takes pictures 3, 10, 17 and so on. Picture 80 fits the pattern too but is a key picture
      // and is left out.
      if (clip_.keys.count(f) || f % 7 != 3) continue;
      if (c.first ? !(fu & 0x80) : !(fu & 0x40)) continue;
      // The sequence number stays as it was, so the pipeline sees no gap and must notice the
      // damage from the FU header alone.
      sent[i][header + 2] = fu & ~c.clear;
      ++damaged;
    }
    ASSERT_EQ(damaged, 3u) << c.what;
    const Handed handed = run(sent);
    EXPECT_TRUE(handed.broke) << c.what;
    EXPECT_GT(handed.frames.size(), clip_.pictures.size() / 2) << c.what;
    expect_decodes_to_the_clip(handed);
  }
}

}  // namespace
}  // namespace valtric_video
