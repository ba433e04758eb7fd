/*
 * Tests the CDTunnel handshake and the software tunnel built on it. Frame and parameter tests work
 * on bytes and JSON alone; the rest share a fixture with an in-memory pipe, where the test plays
 * the phone on one end and moves the other into the code under test. A handshake yields the tunnel
 * parameters together with the stream, and both then go into create_software_tunnel. The last
 * tests start that tunnel and feed it raw bytes, good framing and bad, to see whether it ends or
 * keeps running.
 */
#include "tunnel/cd_tunnel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tunnel/cd_tunnel_frame.hpp"
#include "tunnel/packet_framer.hpp"
#include "tunnel/software_tunnel.hpp"

namespace pelorus::tunnel {
namespace {

TEST(CdTunnelFrame, RequestIsTheFixed55Bytes) {
  const Bytes request = cdtunnel_request();
  // 55 bytes are 8 of magic, 2 of length and 45 of JSON; the length field counts the JSON alone,
  // so changing the body means changing the header bytes too.
  ASSERT_EQ(request.size(), 55u);
  // The first eight bytes spell CDTunnel in ASCII; 002d is the body length 45, high byte first.
  EXPECT_EQ(to_hex(ByteView(request).first(10)), "434454756e6e656c002d");
  EXPECT_EQ(as_text(ByteView(request).subspan(10)), R"({"mtu":16000,"type":"clientHandshakeRequest"})");
}

struct ResponseCase {
  const char* name;
  const char* json;
  TunnelInfo expected;  // when error is empty
  const char* error;
};

// Numbers that are not unsigned integers fall back to the defaults, 1500 for the MTU and 0 for the
// port, while a wrongly typed address counts as missing. An MTU above 16 bits wraps instead of
// failing: 70000 - 65536 = 4464.
const ResponseCase kResponses[] = {
    {"Full",
     R"({"clientParameters":{"address":"fd00::2","mtu":1280,"netmask":"ffff:ffff::"},"serverAddress":"fd00::1","serverRSDPort":58783,"type":"x"})",
     {"fd00::2", "ffff:ffff::", "fd00::1", 1280, 58783},
     ""},
    {"Defaults",
     R"({"clientParameters":{"address":"fd00::2"},"serverAddress":"fd00::1"})",
     {"fd00::2", "", "fd00::1", 1500, 0},
     ""},
    {"MtuKeepsItsLow16Bits",
     R"({"clientParameters":{"address":"a","mtu":70000},"serverAddress":"b"})",
     {"a", "", "b", 4464, 0},
     ""},
    {"NegativeOrFractionalNumbersDefault",
     R"({"clientParameters":{"address":"a","mtu":-1},"serverAddress":"b","serverRSDPort":1.5})",
     {"a", "", "b", 1500, 0},
     ""},
    {"NoClientParameters", R"({"serverAddress":"b"})", {}, "missing clientParameters in CDTunnel handshake response"},
    {"ClientParametersNotAnObject",
     R"({"clientParameters":[],"serverAddress":"b"})",
     {},
     "missing clientParameters in CDTunnel handshake response"},
    {"NoAddress",
     R"({"clientParameters":{"address":7},"serverAddress":"b"})",
     {},
     "missing client address in CDTunnel handshake response"},
    {"NoServerAddress",
     R"({"clientParameters":{"address":"a"}})",
     {},
     "missing serverAddress in CDTunnel handshake response"},
    {"NotAnObject", R"([1,2])", {}, "missing clientParameters in CDTunnel handshake response"},
};

class CdTunnelResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(CdTunnelResponse, ReadsMembersWithTheirDefaults) {
  const ResponseCase& c = GetParam();
  const auto json = nlohmann::json::parse(c.json);
  if (*c.error == '\0') {
    EXPECT_EQ(parse_tunnel_parameters(json, kHandshakeResponseTexts), c.expected);
    return;
  }
  // The parse has to throw: FAIL() is reached only when it returns, and the kind and the exact
  // text are both checked because callers see both.
  try {
    parse_tunnel_parameters(json, kHandshakeResponseTexts);
    FAIL() << "accepted";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse);
    EXPECT_EQ(e.text(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CdTunnelResponse, ::testing::ValuesIn(kResponses),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TunnelInfoText, DebugFormAndSegmentLimit) {
  EXPECT_EQ(
      debug(TunnelInfo{"fd00::2", "", "fd00::1", 1500, 0}),
      R"(TunnelInfo { client_address: "fd00::2", netmask: "", server_address: "fd00::1", mtu: 1500, server_rsd_port: 0 })");
  // The limit is the MTU less 60 bytes, 40 for the IPv6 header and 20 for the TCP header: 1280 -
  // 60 = 1220. At 60 and below the result stays at 0 rather than going negative.
  EXPECT_EQ(segment_payload_limit(1280), 1220);
  EXPECT_EQ(segment_payload_limit(60), 0);
  EXPECT_EQ(segment_payload_limit(40), 0);
}

// Each test gets a fresh pipe. `ours` is moved into the tunnel code, so a test can use it once;
// `phone` stays with the fixture, which keeps that end open while the test runs.
class CdTunnelHandshake : public pelorus::testing::AsyncTest {
 protected:
  void SetUp() override { std::tie(ours, phone) = make_pipe_pair(executor()); }
  // Builds a reply laid out like the request: magic, big-endian length, JSON. The length is cut to
  // 16 bits, so the JSON must stay below 65536 bytes for the header to be true.
  Bytes response_frame(std::string_view json) {
    Bytes frame = to_bytes(kCdTunnelMagic);
    append_be16(frame, static_cast<std::uint16_t>(json.size()));
    append(frame, as_bytes(json));
    return frame;
  }
  ReadWritePtr ours, phone;
};

TEST_F(CdTunnelHandshake, SendsTheRequestAndReadsTheParameters) {
  const Bytes reply = response_frame(
      R"({"clientParameters":{"address":"fd00::2","mtu":1400},"serverAddress":"fd00::1","serverRSDPort":5})");
  CdTunnel tunnel = run([&]() -> asio::awaitable<CdTunnel> {
    // One coroutine plays both sides in turn, so the reply must already lie in the pipe when the
    // handshake starts waiting for it; the request is read back afterwards.
    co_await phone->write_all(reply);
    CdTunnel t = co_await cdtunnel_handshake(std::move(ours));
    EXPECT_EQ(co_await read_exact(*phone, 55), cdtunnel_request());
    co_return t;
  }());
  EXPECT_EQ(tunnel.info, (TunnelInfo{"fd00::2", "", "fd00::1", 1400, 5}));
  ASSERT_TRUE(tunnel.stream);

  TunnelAdapter adapter = create_software_tunnel(std::move(tunnel));
  // The adapter takes its segment size from the negotiated MTU: 1400 - 60 = 1340.
  EXPECT_EQ(adapter.tcp_mss(), 1340);
}

TEST_F(CdTunnelHandshake, CoreDeviceProxyNeedsAConnectionWithASocket) {
  try {
    // The connection is made around a null stream, and the proxy has to report that as an error of
    // its own kind.
    run(CoreDeviceProxy::from_stream(Pelorus(ReadWritePtr{}, "test")));
    FAIL() << "accepted";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::NoEstablishedConnection);
  }
}

TEST_F(CdTunnelHandshake, WrongMagicFailsBeforeTheLengthIsRead) {
  try {
    run([&]() -> asio::awaitable<void> {
      // Eight bytes, as long as the magic, with the last one wrong. The phone end stays open, so a
      // handshake that wanted the length before checking the magic would wait here instead of
      // failing.
      co_await phone->write_all(as_bytes("CDTunnex"));  // and nothing more
      co_await cdtunnel_handshake(std::move(ours));
    }());
    FAIL() << "accepted";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse);
    EXPECT_EQ(e.text(), "invalid CDTunnel magic in handshake response");
  }
}

TEST_F(CdTunnelHandshake, BodyThatIsNotJsonIsJson) {
  try {
    run([&]() -> asio::awaitable<void> {
      // Magic and length are correct, so the failure comes from parsing the body and carries the
      // Json kind, not UnexpectedResponse.
      co_await phone->write_all(response_frame("{nope"));
      co_await cdtunnel_handshake(std::move(ours));
    }());
    FAIL() << "accepted";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::Json);
  }
}

TEST_F(CdTunnelHandshake, TunnelAddressThatIsNoAddressFailsToStart) {
  try {
    // The z digits are not hexadecimal. The error comes out of create_software_tunnel itself,
    // before start() is called.
    create_software_tunnel(CdTunnel{TunnelInfo{"fd00::zz", "", "fd00::1", 1500, 0}, std::move(ours)});
    FAIL() << "accepted";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), PelorusError::Kind::AddrParseError);
  }
}

TEST_F(CdTunnelHandshake, AFramingErrorEndsTheTunnelWithAnError) {
  auto tunnel =
      create_software_tunnel(CdTunnel{TunnelInfo{"fd00::2", "", "fd00::1", 1500, 0}, std::move(ours)}).start();
  run([&]() -> asio::awaitable<void> {
    // The high nibble of the first byte is the IP version; 0 is neither 4 nor 6, which
    // PacketFramer::next() answers with InternalError.
    const Bytes garbage = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    co_await phone->write_all(garbage);
    std::uint8_t buffer[16];
    // Waiting for the end of the stream first makes sure the tunnel has ended before connect_tcp
    // is tried.
    EXPECT_EQ(co_await phone->read_some(buffer), 0u);  // the tunnel closed its stream
    try {
      co_await tunnel->connect_tcp(80);
      ADD_FAILURE() << "connected over an ended tunnel";
    } catch (const PelorusError& e) {
      EXPECT_EQ(e.io_error(), std::error_code(ECONNABORTED, std::system_category()));
    }
  }());
  // The handle keeps the cause of the end, while later calls such as connect_tcp report an aborted
  // connection.
  ASSERT_TRUE(tunnel->failure().has_value());
  EXPECT_EQ(tunnel->failure()->kind(), PelorusError::Kind::InternalError);
  EXPECT_FALSE(tunnel->running());
}

// Random packets between the tunnel's addresses go to lwIP, which must take them all in its
// stride: afterwards the tunnel still runs and still sends.
TEST_F(CdTunnelHandshake, RandomPacketsBetweenTheAddressesDoNoHarm) {
  auto tunnel =
      create_software_tunnel(CdTunnel{TunnelInfo{"fd00::2", "", "fd00::1", 1500, 0}, std::move(ours)}).start();
  const WireAddress phone_ip = *parse_wire_address("fd00::1"), host_ip = *parse_wire_address("fd00::2");
  // The fixed seed gives the same packets on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  Bytes noise;
  for (int i = 0; i < 2000; ++i) {
    // 40 to 159 bytes: a full IPv6 header and up to 119 random bytes behind it.
    Bytes packet(40 + rng() % 120);
    for (auto& b : packet) b = static_cast<std::uint8_t>(rng());
    // Sets the version nibble to 6 and leaves the low four bits random.
    packet[0] = static_cast<std::uint8_t>(0x60 | (packet[0] & 0x0F));
    // Next-header values for TCP, UDP, ICMPv6 and the hop-by-hop, routing, fragment and
    // destination-options extension headers, so the noise reaches different parsers.
    const std::uint8_t next[] = {6, 17, 58, 0, 43, 44, 60};
    packet[6] = next[rng() % std::size(next)];
    // The payload length must be true, 60 for a 100-byte packet, or the framer would cut the
    // following packets at the wrong places and end the tunnel.
    store_be16(packet.data() + 4, static_cast<std::uint16_t>(packet.size() - 40));
    // Source address at offset 8, destination at 24: from the phone to the host, the direction of
    // incoming traffic.
    std::memcpy(packet.data() + 8, phone_ip.bytes, 16);
    std::memcpy(packet.data() + 24, host_ip.bytes, 16);
    append(noise, packet);
  }
  run([&]() -> asio::awaitable<void> {
    co_await phone->write_all(noise);
    auto udp = tunnel->bind_udp();
    co_await udp->send_to(as_bytes("alive"), 9);
    // Whatever lwIP answered to the noise comes first; the datagram is among the packets.
    Bytes seen;
    std::uint8_t buffer[4096];
    // Reads are gathered before searching because the text may be split between two of them.
    while (seen.size() < 5 ||
           std::search(seen.begin(), seen.end(), std::begin("alive"), std::end("alive") - 1) == seen.end()) {
      const std::size_t n = co_await phone->read_some(buffer);
      // A closed stream ends the loop, and the expectation below then fails instead of the test
      // spinning.
      if (n == 0) break;
      seen.insert(seen.end(), buffer, buffer + n);
    }
    EXPECT_NE(std::search(seen.begin(), seen.end(), std::begin("alive"), std::end("alive") - 1), seen.end());
  }());
  EXPECT_TRUE(tunnel->running());
}

}  // namespace
}  // namespace pelorus::tunnel
