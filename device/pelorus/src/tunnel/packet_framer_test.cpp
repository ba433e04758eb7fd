#include "tunnel/packet_framer.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "core/error.hpp"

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
