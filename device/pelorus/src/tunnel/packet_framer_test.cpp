#include "tunnel/packet_framer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/pelorus_error.hpp"

namespace pelorus::tunnel {
namespace {

Bytes ipv6_packet(std::size_t payload, const char* from, const char* to, std::uint8_t next = 17) {
  Bytes p(40 + payload, 0);
  p[0] = 0x60;
  store_be16(p.data() + 4, static_cast<std::uint16_t>(payload));
  p[6] = next;
  std::memcpy(p.data() + 8, parse_wire_address(from)->bytes, 16);
  std::memcpy(p.data() + 24, parse_wire_address(to)->bytes, 16);
  return p;
}

Bytes ipv4_packet(std::size_t total) {
  Bytes p(total, 0);
  p[0] = 0x45;
  store_be16(p.data() + 2, static_cast<std::uint16_t>(total));
  return p;
}

TEST(TunnelPacketFramer, CutsBackToBackPacketsFedByteByByte) {
  Bytes stream = ipv6_packet(10, "fd00::1", "fd00::2");
  append(stream, ipv4_packet(28));
  append(stream, ipv6_packet(0, "fd00::1", "fd00::2"));
  PacketFramer framer;
  std::vector<std::size_t> sizes;
  for (std::uint8_t byte : stream) {
    framer.feed(ByteView(&byte, 1));
    while (auto packet = framer.next()) sizes.push_back(packet->size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{50, 28, 40}));
  EXPECT_EQ(framer.buffered(), 0u);
}

// Packets of `sizes` back to back, each filled with its own index.
Bytes numbered_packets(const std::vector<std::size_t>& sizes) {
  Bytes stream;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    Bytes p = ipv6_packet(sizes[i] - 40, "fd00::1", "fd00::2");
    std::fill(p.begin() + 40, p.end(), static_cast<std::uint8_t>(i));
    append(stream, p);
  }
  return stream;
}

struct Held {
  std::shared_ptr<std::uint8_t[]> block;
  std::span<std::uint8_t> bytes;
};

// Reads `stream` through room() and commit() in reads of at most `read` bytes, holding on to
// every packet it cuts, as lwIP holds the packets lent to it.
std::vector<Held> read_holding(PacketFramer& framer, ByteView stream, std::size_t read) {
  std::vector<Held> held;
  while (!stream.empty()) {
    const std::span<std::uint8_t> room = framer.room();
    EXPECT_FALSE(room.empty());
    const std::size_t n = std::min({room.size(), stream.size(), read});
    std::memcpy(room.data(), stream.data(), n);
    framer.commit(n);
    stream = stream.subspan(n);
    while (auto packet = framer.next()) held.push_back({framer.block(), *packet});
  }
  return held;
}

// Packets stay where they arrived while anyone holds them, whatever arrives after them, across
// blocks and with packets cut in two by a block's end; let go, the blocks are reused.
TEST(TunnelPacketFramer, PacketsHeldStayWholeWhileTheStreamGoesOn) {
  struct Case {
    const char* name;
    std::vector<std::size_t> sizes;
    std::size_t read;
  };
  const std::vector<Case> cases = {
      {"large segments, record-sized reads", std::vector<std::size_t>(100, 16000), 16384},
      {"largest IPv6 packets, small reads", std::vector<std::size_t>(12, 65575), 1000},
      {"mixed sizes, one long read",
       {40, 65575, 41, 16000, 1500, 65575, 65575, 65575, 65575, 3000, 65575, 77},
       1 << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PacketFramer framer;
    std::vector<Held> held = read_holding(framer, numbered_packets(c.sizes), c.read);
    ASSERT_EQ(held.size(), c.sizes.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
      ASSERT_EQ(held[i].bytes.size(), c.sizes[i]);
      EXPECT_TRUE(std::all_of(held[i].bytes.begin() + 40, held[i].bytes.end(),
                              [&](std::uint8_t b) { return b == static_cast<std::uint8_t>(i); }))
          << "packet " << i << " changed after it was cut";
    }
    EXPECT_EQ(framer.buffered(), 0u);
    EXPECT_GT(framer.live_blocks(), 1u);
    held.clear();
    EXPECT_EQ(framer.live_blocks(), 1u);
    // Blocks let go are taken again: the count stays small however long the stream runs.
    for (int round = 0; round < 8; ++round) read_holding(framer, numbered_packets(c.sizes), c.read);
    EXPECT_LE(framer.live_blocks(), 2u);
  }
}

// Held packets keep their blocks even past the framer's own end.
TEST(TunnelPacketFramer, APacketOutlivesItsFramer) {
  Held held;
  {
    PacketFramer framer;
    auto packets = read_holding(framer, numbered_packets({100, 200}), 1 << 20);
    ASSERT_EQ(packets.size(), 2u);
    held = packets[1];
  }
  ASSERT_EQ(held.bytes.size(), 200u);
  EXPECT_EQ(held.bytes[0], 0x60);
  EXPECT_EQ(held.bytes[199], 1);
}

TEST(TunnelPacketFramer, BytesThatHoldNoIpPacketAreAnError) {
  for (const Bytes& bad : {Bytes{0x00, 1, 2, 3, 4, 5}, Bytes{0x45, 0, 0, 19}, Bytes{0x70}}) {
    PacketFramer framer;
    framer.feed(bad);
    EXPECT_THROW(framer.next(), PelorusError);
  }
}

TEST(TunnelPacketFramer, OnlyPacketsBetweenTheTwoAddressesPass) {
  const WireAddress phone = *parse_wire_address("fd00::1"), host = *parse_wire_address("fd00::2");
  EXPECT_TRUE(packet_between(ipv6_packet(8, "fd00::1", "fd00::2"), phone, host));
  EXPECT_FALSE(packet_between(ipv6_packet(8, "fd00::2", "fd00::1"), phone, host));
  EXPECT_FALSE(packet_between(ipv6_packet(8, "fd00::3", "fd00::2"), phone, host));
  EXPECT_FALSE(packet_between(ipv6_packet(8, "fe80::1", "ff02::2"), phone, host));
  EXPECT_FALSE(packet_between(ipv4_packet(28), phone, host));
  EXPECT_FALSE(parse_wire_address("fd00::zz"));
  EXPECT_EQ(parse_wire_address("10.0.0.1")->length, 4);
}

TEST(TunnelPacketFramer, ReadsTheMssOfSynSegments) {
  Bytes syn = ipv6_packet(28, "fd00::1", "fd00::2", 6);
  std::uint8_t* tcp = syn.data() + 40;
  store_be16(tcp + 2, 51000);                                     // destination port
  tcp[12] = 7 << 4;                                               // 28-byte header
  tcp[13] = 0x12;                                                 // SYN, ACK
  const std::uint8_t options[] = {1, 1, 4, 2, 2, 4, 0x3E, 0x44};  // NOP NOP SACK-permitted MSS 15940
  std::memcpy(tcp + 20, options, sizeof options);
  const auto mss = syn_mss(syn);
  ASSERT_TRUE(mss);
  EXPECT_EQ(mss->destination_port, 51000);
  EXPECT_EQ(mss->mss, 15940);

  tcp[13] = 0x10;  // a plain ACK
  EXPECT_FALSE(syn_mss(syn));
  tcp[13] = 0x02;
  tcp[21] = 0;  // an option of length 0 stops the walk
  EXPECT_FALSE(syn_mss(syn));
}

}  // namespace
}  // namespace pelorus::tunnel
