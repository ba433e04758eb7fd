/*
 * Checks the payload cutting, packet building and feedback reading from both sides: against bytes
 * written out by hand, and against the library that plays the Mac's part. The picture test takes
 * the longest road, from the encoder through the payloads and RTP packets to the library's parser
 * and depacketizer, and then into a decoder. The feedback tests go the other way: the library
 * builds the RTCP and readFeedback must draw the right request from it, or nothing when a length
 * is wrong.
 */
#include "tools/phone/display/rtp_sender_codec.hpp"

#include <gtest/gtest.h>

#include "services/display_stream/hevc_depacketizer.hpp"
#include "services/display_stream/rtp.hpp"
#include "tests/support/phone/screen_checks.hpp"
#include "tools/phone/screen/hevc_encoder.hpp"
#include "tools/phone/screen/screen_picture.hpp"

namespace tools::phone::display {
namespace {

namespace ds = pelorus::services::display_stream;
using pelorus::Bytes;

// The last start code has four zeros before its 1, one more than even the long form needs. The
// spare zero belongs to neither unit, so the second must still end at 7.
TEST(RtpSenderCodec, AnnexBUnitsSplitAtThreeAndFourByteStartCodes) {
  const Bytes stream{0, 0, 0, 1, 0x40, 1, 9, 0, 0, 1, 0x42, 1, 7, 0, 0, 0, 0, 1, 0x26, 1, 5};
  const auto units = annexBUnits(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x40, 1, 9}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x42, 1, 7})) << "the zero before a start code is not data";
  EXPECT_EQ(Bytes(units[2].begin(), units[2].end()), (Bytes{0x26, 1, 5}));
}

// The unit is 2502 bytes, two of them its header. A fragment spends two bytes on the payload
// header and one on the fragment header, which leaves 997 of 1000 for data, so the 2500 bytes go
// as 997, 997 and 506.
TEST(RtpSenderCodec, ALargeUnitGoesAsFragmentsThatStartAndEndIt) {
  Bytes unit{0, 0, 0, 1, 0x26, 0x01};
  // Setting the lowest bit keeps a zero out of the filler, so no start code can turn up inside the
  // unit and split it.
  for (int i = 0; i < 2500; ++i) unit.push_back(static_cast<std::uint8_t>(i | 1));
  const std::vector<Bytes> payloads = hevcPayloads(unit, 1000);
  ASSERT_EQ(payloads.size(), 3u);
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_LE(payloads[i].size(), 1000u);
    // The type is the six bits above the lowest one of the first header byte. The unit's own type,
    // 0x26 >> 1 = 19, moves to the low six bits of the third byte.
    EXPECT_EQ(payloads[i][0] >> 1 & 0x3F, 49) << "a fragmentation unit";
    EXPECT_EQ(payloads[i][2] & 0x3F, 19) << "of the IDR unit";
    EXPECT_EQ(bool(payloads[i][2] & 0x80), i == 0) << "start bit";
    EXPECT_EQ(bool(payloads[i][2] & 0x40), i == 2) << "end bit";
  }
  EXPECT_EQ(hevcPayloads(Bytes{0, 0, 1, 0x40, 1, 9}, 1000).size(), 1u) << "a small unit goes alone";
}

// The encoder's pictures, packetised, parsed and reassembled by the device library and decoded by
// FFmpeg: the outside end of the phone's media road.
TEST(RtpSenderCodec, PacketisedPicturesDecodeWithFFmpegAfterTheLibrarysDepacketizer) {
  // The decoder and the depacketizer outlive the loop because only picture 0 is asked for as a key
  // picture; the later ones may refer back to pictures already decoded.
  screen::PhoneScreen screen;
  screen::HevcEncoder encoder(screen::PhoneScreen::kWidth, screen::PhoneScreen::kHeight, 15);
  checks::FfmpegDecoder decoder;
  ds::HevcDepacketizer depacketizer;
  // Sixteen packets use up 0xFFF0 to 0xFFFF, and the seventeenth carries 0.
  std::uint16_t sequence = 0xFFF0;  // wraps during the stream
  for (int picture = 0; picture < 3; ++picture) {
    if (picture == 2) screen.launch("com.apple.camera");
    const Bytes unit = encoder.encode(screen::drawScreen(screen, "09:41"), picture == 0);
    const std::vector<Bytes> payloads = hevcPayloads(unit, 1200);
    Bytes assembled;
    for (std::size_t i = 0; i < payloads.size(); ++i) {
      // The marker goes on the last packet of a picture, and 6000 is one picture's share of a
      // 90000 Hz clock at 15 a second.
      const Bytes packet = rtpPacket({i + 1 == payloads.size(), 100, sequence++, picture * 6000u, 0xABCD}, payloads[i]);
      const auto parsed = ds::RtpPacket::parse(packet);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->marker, i + 1 == payloads.size());
      EXPECT_EQ(parsed->ssrc, 0xABCDu);
      depacketizer.push(parsed->sequence_number, parsed->timestamp, parsed->payload);
    }
    assembled = depacketizer.take_output();
    EXPECT_EQ(decoder.decode(assembled).size(), std::size_t(screen::PhoneScreen::kWidth) * screen::PhoneScreen::kHeight)
        << "picture " << picture;
  }
}

TEST(RtpSenderCodec, TheLibrarysKeyFrameRequestAsksAndOthersDoNot) {
  EXPECT_TRUE(readFeedback(ds::build_keyframe_request(1, "brindle", 0x5151, {}, 3), 0x5151).asksKey);
  EXPECT_FALSE(readFeedback(ds::build_keyframe_request(1, "brindle", 0x5151, {}, 3), 0x5152).asksKey)
      << "another sender";
  EXPECT_TRUE(readFeedback(ds::build_pli(1, 0x5151), 0x5151).asksKey);
  EXPECT_TRUE(readFeedback(ds::build_fir(1, 0x5151, 9), 0x5151).asksKey);
  EXPECT_FALSE(readFeedback(ds::build_liveness(1, "brindle", {}), 0x5151).asksKey);
  // The length in the RTCP header still counts the byte taken away, so the packet claims more than
  // is there.
  Bytes cut = ds::build_pli(1, 0x5151);
  cut.pop_back();
  EXPECT_FALSE(readFeedback(cut, 0x5151).asksKey) << "a length running past the end";
}

TEST(RtpSenderCodec, TheFeedbackNamesItsSourceAndItsFirSequence) {
  const MacFeedback request = readFeedback(ds::build_keyframe_request(1, "brindle", 0x5151, {}, 3), 0x5151);
  EXPECT_TRUE(request.asksKey);
  EXPECT_EQ(request.firSequence, 3);
  EXPECT_EQ(request.cname, "brindle");
  // A name one letter short is handed back as it came: readFeedback only reports the name, and
  // ScreenStream::hear compares it with kMacCname.
  EXPECT_EQ(readFeedback(ds::build_keyframe_request(1, "brindl", 0x5151, {}, 3), 0x5151).cname, "brindl");
  const MacFeedback pli = readFeedback(ds::build_pli(1, 0x5151), 0x5151);
  EXPECT_TRUE(pli.asksKey);
  EXPECT_FALSE(pli.firSequence);
  EXPECT_FALSE(pli.cname) << "no source description";
  // An SDES item whose length runs past its packet: the compound says nothing.
  Bytes cut = ds::build_keyframe_request(1, "brindle", 0x5151, {}, 3);
  // Eight bytes of report come first; in the source description after them, four bytes of header,
  // four of source and one of item type precede the length. Forty is far more than the seven
  // letters of the name.
  cut[8 + 9] = 40;
  EXPECT_FALSE(readFeedback(cut, 0x5151).asksKey);
}

// The first byte 0x80 is version 2 with no report blocks, and 200 is the sender report type. The
// length counts 32-bit words less one: 28 / 4 - 1 = 6. The NTP time goes out high word first.
TEST(RtpSenderCodec, ASenderReportIsTwentyEightBytesAsRfc3550LaysItOut) {
  const Bytes sr = senderReport({0x01020304, 0x1112131415161718, 0x21222324, 5, 600});
  ASSERT_EQ(sr.size(), 28u);
  EXPECT_EQ(Bytes(sr.begin(), sr.begin() + 8), (Bytes{0x80, 200, 0, 6, 1, 2, 3, 4}));
  EXPECT_EQ(pelorus::load_be32(&sr[8]), 0x11121314u);
  EXPECT_EQ(pelorus::load_be32(&sr[12]), 0x15161718u);
  EXPECT_EQ(pelorus::load_be32(&sr[16]), 0x21222324u);
  EXPECT_EQ(pelorus::load_be32(&sr[20]), 5u);
  EXPECT_EQ(pelorus::load_be32(&sr[24]), 600u);
  EXPECT_TRUE(ds::is_rtcp(sr));
}

}  // namespace
}  // namespace tools::phone::display
