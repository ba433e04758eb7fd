/*
 * Checks the RTP parser and the RTCP builders against packets written out in hex. Parsing is
 * tested first for what is accepted, then for the fields of one packet that uses the optional
 * parts together. Builder output is compared whole where it is short, and by size, offset and
 * length word where it is long or varies with a name. The tests share no state, so their order
 * does not matter.
 */
#include "services/display_stream/rtp.hpp"

#include <gtest/gtest.h>

#include "tests/support/pelorus/hex.hpp"

#include <string>

namespace pelorus::services::display_stream {
namespace {

using pelorus::testing::hex;

// `size` must be at least 1, because the first byte is written without a check.
Bytes datagram(std::uint8_t first, std::size_t size) {
  Bytes d(size, 0);
  d[0] = first;
  return d;
}

TEST(RtpPacket, ParsesOnlyValidVersionTwoPackets) {
  struct Case {
    Bytes datagram;
    bool valid;
  };
  // Fifteen CSRCs need 12 + 60 = 72 bytes, and the datagram has 40.
  Bytes csrc15 = datagram(0x8F, 40);
  // The extension announces two words, so the packet would need 12 + 4 + 8 = 24 bytes but has 20.
  Bytes ext_past_end = hex("90 60 00 01 00 00 00 02 00 00 00 03 BE DE 00 02 AA BB CC DD");
  // The padding count includes its own byte, so with the padding bit set a count of 0 is
  // impossible.
  Bytes pad_zero = hex("A0 60 00 01 00 00 00 02 00 00 00 03 11 22 00");
  // Padding, an extension and 15 CSRCs: 60 CSRC bytes, an empty extension, a padding count of 1.
  Bytes everything = datagram(0xBF, 77);
  // 12 + 60 + 4 + 1 = 77: the parts meet exactly, and an empty payload is still valid.
  everything.back() = 1;
  // A padding count of 5 exceeds the two bytes that follow the header.
  Bytes pad_too_long = hex("A0 60 00 01 00 00 00 02 00 00 00 03 11 05");
  const Case cases[] = {
      {datagram(0x80, 11), false}, {datagram(0x40, 12), false}, {datagram(0xC0, 12), false},
      {datagram(0x80, 12), true},  {everything, true},          {csrc15, false},
      {ext_past_end, false},       {pad_zero, false},           {pad_too_long, false},
  };
  for (const auto& c : cases) EXPECT_EQ(RtpPacket::parse(c.datagram).has_value(), c.valid) << c.datagram.size();
}

TEST(RtpPacket, ReadsHeaderCsrcsExtensionAndPadding) {
  // 0xB1 is version 2 with padding, an extension and one CSRC; 0xE0 is the marker bit over payload
  // type 0x60. The final 03 removes three bytes, itself included, which leaves AA BB CC.
  Bytes d = hex("B1 E0 12 34 00 00 00 64 DE AD BE EF 00 00 00 07 BE DE 00 01 01 02 03 04 AA BB CC 00 00 03");
  auto p = RtpPacket::parse(d);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->marker);
  EXPECT_EQ(p->payload_type, 0x60);
  EXPECT_EQ(p->sequence_number, 0x1234);
  EXPECT_EQ(p->timestamp, 100u);
  EXPECT_EQ(p->ssrc, 0xDEADBEEF);
  EXPECT_EQ(p->csrcs, std::vector<std::uint32_t>{7});
  EXPECT_EQ(p->extension_profile, 0xBEDE);
  EXPECT_EQ(Bytes(p->extension_data.begin(), p->extension_data.end()), hex("01 02 03 04"));
  EXPECT_EQ(Bytes(p->payload.begin(), p->payload.end()), hex("AA BB CC"));
}

TEST(Rtcp, BuildersWriteEveryByte) {
  // The second value is wider than its 24-bit field: 0x01ABCDEF goes out as AB CD EF, behind the
  // fraction byte 7F, which is the last member here but precedes it on the wire.
  ReportBlock block{0x11223344, 0x01ABCDEF, 0x00010203, 9, 0x55667788, 0x99AABBCC, 0x7F};
  struct Case {
    Bytes built;
    Bytes expected;
  };
  const Case cases[] = {
      {build_receiver_report(1, {}), hex("80 C9 00 01 00 00 00 01")},
      {build_receiver_report(1, std::span(&block, 1)),
       hex("81 C9 00 07 00 00 00 01 11 22 33 44 7F AB CD EF 00 01 02 03 00 00 00 09 55 66 77 88 99 AA BB CC")},
      {build_sdes(2, "abc"), hex("81 CA 00 03 00 00 00 02 01 03 61 62 63 00 00 00")},
      {build_sdes(2, "ab"), hex("81 CA 00 03 00 00 00 02 01 02 61 62 00 00 00 00")},
      {build_pli(1, 2), hex("81 CE 00 02 00 00 00 01 00 00 00 02")},
      {build_fir(1, 2, 9), hex("84 CE 00 04 00 00 00 01 00 00 00 00 00 00 00 02 09 00 00 00")},
      {build_rctl(3, 0x1111, 0x2222, 0x3333),
       hex("80 CC 00 07 00 00 00 03 52 43 54 4C 85 00 00 04 22 22 00 00 00 00 00 00 11 11 00 00 33 33 00 00")},
      {build_frame_ack(3, 0x0A0B0C0D), hex("80 CC 00 03 00 00 00 03 00 00 00 05 0A 0B 0C 0D")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(Rtcp, SdesEndsItsItemListWithOneToFourZeroBytes) {
  for (std::size_t n = 0; n < 9; ++n) {
    Bytes p = build_sdes(1, std::string(n, 'x'));
    // Ten bytes precede the name's end besides the name itself: header 4, SSRC 4, item type and
    // length 2. With n = 2 that makes 12, already aligned, yet four zeros follow because the list
    // needs a terminator.
    std::size_t zeros = p.size() - 10 - n;
    EXPECT_GE(zeros, 1u);
    EXPECT_LE(zeros, 4u);
    EXPECT_EQ(p.size() % 4, 0u);
  }
  // The item's length is a single byte, so a longer name is cut to 255.
  EXPECT_EQ(build_sdes(1, std::string(300, 'x'))[9], 255);
}

TEST(Rtcp, KeyframeRequestIsOneCompoundPacket) {
  Bytes p = build_keyframe_request(1, "brindle", 2, {}, 0);
  // Receiver report 8, SDES 20, PLI 12 and FIR 20 bytes, hence the starts at 8, 28 and 40 below.
  ASSERT_EQ(p.size(), 60u);
  Bytes head = hex("80 C9 00 01 00 00 00 01 81 CA 00 04 00 00 00 01 01 07");
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 18), head);
  EXPECT_EQ(std::string(p.begin() + 18, p.begin() + 25), "brindle");
  EXPECT_EQ(Bytes(p.begin() + 25, p.begin() + 28), Bytes(3, 0));
  EXPECT_EQ(Bytes(p.begin() + 28, p.begin() + 32), hex("81 CE 00 02"));
  EXPECT_EQ(Bytes(p.begin() + 40, p.begin() + 44), hex("84 CE 00 04"));
}

TEST(Rtcp, ReceiverReportWritesAtMost31Blocks) {
  std::vector<ReportBlock> blocks(40);
  Bytes p = build_receiver_report(1, blocks);
  // The block count has five bits: 0x80 | 31 = 0x9F. The length word is then 752 / 4 - 1 = 187.
  EXPECT_EQ(p[0], 0x9F);
  EXPECT_EQ(p.size(), 8u + 31 * 24);
  EXPECT_EQ(load_be16(&p[2]), p.size() / 4 - 1);
}

TEST(Rtcp, TellsRtcpFromRtp) {
  // Type 0xCE is still RTCP and 0xCF is not; a single byte is too short to hold a type.
  EXPECT_TRUE(is_rtcp(hex("80 C8")));
  EXPECT_TRUE(is_rtcp(hex("80 CE")));
  EXPECT_FALSE(is_rtcp(hex("80 CF")));
  EXPECT_FALSE(is_rtcp(hex("80 60 00 01")));
  EXPECT_FALSE(is_rtcp(hex("80")));
}

}  // namespace
}  // namespace pelorus::services::display_stream
