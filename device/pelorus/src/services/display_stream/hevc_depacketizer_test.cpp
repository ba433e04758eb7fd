#include "services/display_stream/hevc_depacketizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/media/annexb.hpp"

namespace pelorus::services::display_stream {
namespace {

// NAL units by type: a two-byte header (layer 0, temporal id 1) and a one-byte body naming it.
Bytes nal(int type, std::uint8_t body = 0xAB) { return {static_cast<std::uint8_t>(type << 1), 0x01, body}; }

using pelorus::testing::annexb;

const Bytes kAud{0, 0, 0, 1, 0x46, 0x01, 0x50};

Bytes fu(const Bytes& unit, bool start, bool end, ByteView part) {
  Bytes p{static_cast<std::uint8_t>((unit[0] & 0x81) | (49 << 1)), unit[1],
          static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | ((unit[0] >> 1) & 0x3F))};
  append(p, part);
  return p;
}

Bytes ap(std::initializer_list<Bytes> units) {
  Bytes p{48 << 1, 0x01};
  for (const Bytes& u : units) {
    append_be16(p, static_cast<std::uint16_t>(u.size()));
    append(p, u);
  }
  return p;
}

TEST(HevcDepacketizer, PutsPacketsInSequenceOrder) {
  HevcDepacketizer d;
  d.push(10, 0, nal(1, 10));
  d.push(12, 0, nal(1, 12));
  d.push(11, 0, nal(1, 11));
  d.push(9, 0, nal(1, 9));  // late: dropped
  EXPECT_EQ(d.take_output(), annexb({nal(1, 10), nal(1, 11), nal(1, 12)}));

  HevcDepacketizer repeated;
  repeated.push(10, 0, nal(1, 1));
  repeated.push(12, 0, nal(1, 3));
  repeated.push(12, 0, nal(1, 4));  // still pending: replaces the first copy
  repeated.push(11, 0, nal(1, 2));
  repeated.push(11, 0, nal(1, 5));  // already drained: dropped
  EXPECT_EQ(repeated.take_output(), annexb({nal(1, 1), nal(1, 2), nal(1, 4)}));
}

TEST(HevcDepacketizer, SequenceNumbersWrapAround) {
  HevcDepacketizer d;
  d.push(65535, 0, nal(1, 1));
  d.push(1, 0, nal(1, 3));
  d.push(0, 0, nal(1, 2));
  d.push(65534, 0, nal(1, 9));  // behind: dropped
  EXPECT_EQ(d.take_output(), annexb({nal(1, 1), nal(1, 2), nal(1, 3)}));
}

TEST(HevcDepacketizer, DelimitsAccessUnitsOnEveryTimestampChange) {
  Bytes idr = nal(19);
  HevcDepacketizer d;
  d.push(1, 100, nal(1, 1));
  d.push(2, 200, fu(idr, false, false, Bytes{1}));  // a middle fragment without a start: no unit
  d.push(3, 300, nal(1, 3));
  Bytes expected = annexb({nal(1, 1)});
  append(expected, kAud);
  append(expected, kAud);
  append(expected, annexb({nal(1, 3)}));
  EXPECT_EQ(d.take_output(), expected);
}

TEST(HevcDepacketizer, ReassemblesFragmentsAndAggregates) {
  Bytes big = nal(1);
  big.resize(10, 0x5A);
  HevcDepacketizer d;
  d.push(1, 0, fu(big, true, false, ByteView(big).subspan(2, 4)));
  d.push(2, 0, fu(big, false, true, ByteView(big).subspan(6)));
  d.push(3, 0, fu(big, true, true, ByteView(big).subspan(2)));  // start and end at once
  d.push(4, 0, ap({nal(1, 4), nal(1, 5)}));
  Bytes truncated_ap = ap({nal(1, 6), nal(1, 7)});
  truncated_ap.pop_back();  // the second unit runs past the end
  d.push(5, 0, truncated_ap);
  d.push(6, 0, Bytes{0x62, 0x01});  // a fragment with no FU header
  d.push(7, 0, Bytes{0x02});        // shorter than a NAL header
  EXPECT_EQ(d.take_output(), annexb({big, big, nal(1, 4), nal(1, 5), nal(1, 6)}));
}

// The rebuilt NAL header keeps the payload header's F bit and its whole layer id: byte 0 keeps
// bits 0x81, byte 1 comes as it is.
TEST(HevcDepacketizer, AFragmentKeepsItsForbiddenBitAndLayerId) {
  struct Case {
    Bytes header;
    const char* what;
  };
  const Case cases[] = {
      {{0x02, 0x01}, "layer 0"},
      {{0x03, 0x09}, "layer 33: the layer id's top bit in byte 0"},
      {{0x02, 0xF9}, "layer 31, temporal id 1"},
      {{0x82, 0x01}, "the forbidden bit"},
      {{0x83, 0xFF}, "the forbidden bit, layer 63, temporal id 7"},
  };
  for (const Case& c : cases) {
    Bytes unit = c.header;
    append(unit, Bytes{1, 2, 3, 4, 5, 6});
    HevcDepacketizer d;
    d.push(1, 0, fu(unit, true, false, ByteView(unit).subspan(2, 3)));
    d.push(2, 0, fu(unit, false, true, ByteView(unit).subspan(5)));
    EXPECT_EQ(d.take_output(), annexb({unit})) << c.what;
  }
}

TEST(HevcDepacketizer, AnUnfinishedFragmentIsDiscarded) {
  Bytes big = nal(1);
  big.resize(8, 0x5A);
  HevcDepacketizer d;
  d.push(1, 0, fu(big, true, false, ByteView(big).subspan(2, 2)));
  d.push(2, 0, nal(1, 2));  // a single unit ends the fragment in progress
  d.push(3, 0, fu(big, false, true, ByteView(big).subspan(4)));
  EXPECT_EQ(d.take_output(), annexb({nal(1, 2)}));
}

TEST(HevcDepacketizer, AFragmentGrowingPastTheLimitIsDiscarded) {
  // A peer that never ends a fragment must not make the buffer grow without bound.
  const Bytes head = nal(1);
  const Bytes part(60000, 0x5A);
  const std::size_t middles = HevcDepacketizer::kMaxFragment / part.size();
  HevcDepacketizer d;
  std::uint16_t s = 0;
  d.push(s++, 0, fu(head, true, false, part));
  for (std::size_t i = 0; i < middles; ++i) d.push(s++, 0, fu(head, false, false, part));
  d.push(s++, 0, fu(head, false, true, part));
  EXPECT_TRUE(d.take_output().empty());
  // A fragment up to the limit still comes out whole, and the next one is unaffected.
  Bytes whole{head[0], head[1]};
  d.push(s++, 0, fu(head, true, false, part));
  append(whole, part);
  for (std::size_t i = 0; i + 1 < middles; ++i) {
    d.push(s++, 0, fu(head, false, false, part));
    append(whole, part);
  }
  Bytes last(HevcDepacketizer::kMaxFragment - whole.size(), 0x5A);
  d.push(s++, 0, fu(head, false, true, last));
  append(whole, last);
  EXPECT_EQ(d.take_output(), annexb({whole}));
  d.push(s++, 0, fu(head, true, true, ByteView(part).first(3)));
  EXPECT_EQ(d.take_output(), annexb({Bytes{head[0], head[1], 0x5A, 0x5A, 0x5A}}));
}

TEST(HevcDepacketizer, ParameterSetsPrecedeKeyPicturesThatLackThem) {
  Bytes vps = nal(32), sps = nal(33), pps = nal(34), idr = nal(19), trail = nal(1), sei = nal(39);
  HevcDepacketizer d;
  d.push(1, 0, idr);  // before any parameter set: alone, and the flag is set
  d.push(2, 0, idr);  // IRAP after IRAP: no sets either
  EXPECT_FALSE(d.has_parameter_sets());
  d.push(3, 0, ap({vps, sps, pps}));
  d.push(4, 0, idr);  // sets just arrived in the stream: not repeated
  d.push(5, 0, sei);  // leaves the flag alone
  d.push(6, 0, idr);
  d.push(7, 0, trail);  // a non-IRAP slice clears the flag
  d.push(8, 0, idr);    // gets the stored sets in front
  EXPECT_TRUE(d.has_parameter_sets());
  EXPECT_EQ(d.take_output(), annexb({idr, idr, vps, sps, pps, idr, sei, idr, trail, vps, sps, pps, idr}));
  EXPECT_TRUE(d.take_output().empty());
}

TEST(HevcDepacketizer, GivesUpOnAMissingPacketBeyond128Pending) {
  HevcDepacketizer d;
  d.push(0, 0, nal(1, 0));
  // Packet 1 never comes.
  for (std::uint16_t s = 2; s <= 129; ++s) d.push(s, 0, nal(1, static_cast<std::uint8_t>(s)));
  EXPECT_EQ(d.pending(), 128u);
  EXPECT_EQ(d.take_output(), annexb({nal(1, 0)}));
  d.push(130, 0, nal(1, 130));
  EXPECT_EQ(d.pending(), 0u);
  Bytes out = d.take_output();
  EXPECT_EQ(out.size(), 129u * 7);
  // Afterwards the stream goes on from where it jumped to.
  d.push(131, 0, nal(1, 131));
  EXPECT_EQ(d.take_output(), annexb({nal(1, 131)}));
}

}  // namespace
}  // namespace pelorus::services::display_stream
