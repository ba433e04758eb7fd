#include "xpc/remote_xpc_client.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/hex.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"
#include "xpc/xpc_error.hpp"

namespace pelorus::xpc {
namespace {

using pelorus::testing::hex;
using tools::phone::http2::H2Frame;
using tools::phone::xpc::RemoteXpcServer;

class RemoteXpcClientTest : public pelorus::testing::AsyncTest {
 protected:
  RemoteXpcClientTest() {
    auto [a, b] = make_pipe_pair(executor());
    peer.emplace(std::move(b));
    client_end = std::move(a);
  }

  // A client past its opening sequence.
  void open(RemoteXpcLimits limits = {}) {
    spawn(peer->accept());
    auto opened =
        run([](ReadWritePtr end, RemoteXpcLimits limits) -> asio::awaitable<std::unique_ptr<RemoteXpcClient>> {
          auto c = co_await RemoteXpcClient::create(std::move(end), limits);
          co_await c.do_handshake();
          co_return std::make_unique<RemoteXpcClient>(std::move(c));
        }(std::move(client_end), limits));
    client = std::move(opened);
    drain();
  }

  void peer_sends(std::uint32_t stream, const XPCMessage& m) { run(peer->send(stream, m)); }
  void peer_sends_raw(std::uint32_t stream, const Bytes& bytes) {
    run(write_all_flush(peer->stream(),
                        tools::phone::http2::h2_bytes(H2Frame{tools::phone::http2::kData, 0, stream, bytes})));
  }

  PelorusError recv_error() {
    try {
      run(client->recv());
    } catch (const PelorusError& e) {
      return e;
    }
    ADD_FAILURE() << "recv did not fail";
    return PelorusError(PelorusError::Kind::Timeout);
  }

  std::optional<RemoteXpcServer> peer;
  ReadWritePtr client_end;
  std::unique_ptr<RemoteXpcClient> client;
};

TEST_F(RemoteXpcClientTest, OpeningSequenceIsByteExact) {
  open();
  EXPECT_EQ(to_hex(peer->opening_bytes()), to_hex(hex(R"(
    00 00 0C 04 00 00 00 00 00 | 00 03 00 00 00 64 00 04 00 10 00 00
    00 00 04 08 00 00 00 00 00 | 00 0F 00 01
    00 00 00 01 04 00 00 00 01
    00 00 2C 00 00 00 00 00 01 | 92 0B B0 29 01 00 00 00 14 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00
                                 42 37 13 42 05 00 00 00 00 F0 00 00 04 00 00 00 00 00 00 00
    00 00 00 01 04 00 00 00 03
    00 00 18 00 00 00 00 00 03 | 92 0B B0 29 01 00 40 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00
    00 00 18 00 00 00 00 00 01 | 92 0B B0 29 01 02 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00)")));
}

TEST_F(RemoteXpcClientTest, SendObjectFlagsAndMessageId) {
  open();
  run(client->send_object(XPCObject("a"), false));
  run(client->send_object(XPCDictionary{{"k", XPCObject(true)}}, true));
  const auto first = run(peer->receive());
  const auto second = run(peer->receive());
  EXPECT_EQ(first.stream, kRootStream);
  EXPECT_EQ(first.message.flags, 0x00000101u);
  EXPECT_EQ(second.message.flags, 0x00010101u);
  EXPECT_EQ(first.message.message_id, 1u);
  EXPECT_EQ(second.message.message_id, 1u);
  EXPECT_EQ(second.message.message, XPCObject(XPCDictionary{{"k", XPCObject(true)}}));
}

TEST_F(RemoteXpcClientTest, RecvSkipsMessagesWithoutContent) {
  open();
  peer_sends(kReplyStream, XPCMessage::make(std::nullopt, std::nullopt, 1));
  peer_sends(kReplyStream, XPCMessage::make(std::nullopt, XPCObject(XPCDictionary{}), 1));
  peer_sends(kReplyStream, XPCMessage::make(std::nullopt, XPCObject("bare"), 1));
  EXPECT_EQ(run(client->recv()), plist::Value("bare"));
}

TEST_F(RemoteXpcClientTest, ReassemblesAcrossFramesAndSplitsWithinOne) {
  open();
  const XPCDictionary big{{"blob", XPCObject(XPCData{Bytes(300, 9)})}};
  const Bytes one = XPCMessage::make(std::nullopt, XPCObject(big), 1).encode(1);
  // Three frames: the header cut in two, then the rest.
  peer_sends_raw(kReplyStream, Bytes(one.begin(), one.begin() + 10));
  peer_sends_raw(kReplyStream, Bytes(one.begin() + 10, one.begin() + 30));
  spawn([](ReadWrite& stream, Bytes frame) -> asio::awaitable<void> {
    co_await write_all_flush(stream, frame);
  }(peer->stream(), tools::phone::http2::h2_bytes(
                        H2Frame{tools::phone::http2::kData, 0, kReplyStream, Bytes(one.begin() + 30, one.end())})));
  const plist::Value got = run(client->recv());
  EXPECT_EQ(got.as_dictionary()->get_data("blob")->size(), 300u);

  Bytes two = XPCMessage::make(std::nullopt, XPCObject("first"), 1).encode(1);
  append(two, XPCMessage::make(std::nullopt, XPCObject("second"), 1).encode(1));
  peer_sends_raw(kReplyStream, two);
  EXPECT_EQ(run(client->recv()), plist::Value("first"));
  // The second is served from the buffer: the peer sends nothing more.
  EXPECT_EQ(run(client->recv()), plist::Value("second"));
}

TEST_F(RemoteXpcClientTest, OtherStreamsStayQueued) {
  open();
  peer_sends(kRootStream, XPCMessage::make(std::nullopt, XPCObject("for root"), 1));
  peer_sends(kReplyStream, XPCMessage::make(std::nullopt, XPCObject("for reply"), 1));
  EXPECT_EQ(run(client->recv()), plist::Value("for reply"));
  EXPECT_EQ(run(client->recv_root()), plist::Value("for root"));
}

TEST_F(RemoteXpcClientTest, BadMessagesFailEveryRecv) {
  open();
  Bytes bad = XPCMessage::make(std::nullopt, XPCObject("x"), 1).encode(1);
  bad[0] = 0x93;
  peer_sends_raw(kReplyStream, bad);
  EXPECT_EQ(recv_error().display(), "malformed XPC message");
  EXPECT_EQ(recv_error().display(), "malformed XPC message");
}

// The codec only reports; the client names the faulty framing in the log.
TEST_F(RemoteXpcClientTest, BadFramingIsWarnedAbout) {
  open();
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    const char* display;
    const char* warning;
  };
  const Case cases[] = {
      {0, 0x93, "malformed XPC message", "XPCMessage magic is invalid."},
      {24, 0x00, "invalid XPC magic", "Invalid magic for XPCObject"},
      {28, 0x06, "unexpected XPC version", "Unexpected version for XPCObject"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    Bytes bad = XPCMessage::make(std::nullopt, XPCObject("x"), 1).encode(1);
    bad[c.offset] = c.value;
    auto [a, b] = make_pipe_pair(executor());
    peer.emplace(std::move(b));
    client_end = std::move(a);
    open();
    peer_sends_raw(kReplyStream, bad);
    EXPECT_EQ(recv_error().display(), c.display);
    EXPECT_TRUE(logs.contains(spdlog::level::warn, c.warning)) << c.warning;
  }
}

TEST_F(RemoteXpcClientTest, CompleteMessageWithTooShortBodyIsAnError) {
  open();
  peer_sends_raw(kReplyStream, hex("920bb029 01000000 0300000000000000 0100000000000000 423713"));
  const auto e = recv_error();
  EXPECT_EQ(e.kind(), PelorusError::Kind::NotEnoughBytes);
  EXPECT_EQ(e.expected(), 8u);
}

TEST_F(RemoteXpcClientTest, RefusesHugeAnnouncedBodies) {
  open(RemoteXpcLimits{1 << 20, {}});
  peer_sends_raw(kReplyStream, hex("920bb029 01000000 0000000001000000 0100000000000000"));
  const auto e = recv_error();
  ASSERT_NE(e.wrapped<XpcError>(), nullptr) << e.debug();
  EXPECT_EQ(e.wrapped<XpcError>()->kind(), XpcError::Kind::MalformedXpc);
}

TEST_F(RemoteXpcClientTest, PeerHangingUp) {
  peer->announce_settings(false);  // else the client fails writing its acknowledgement
  open();
  peer->stream().close();
  const auto e = recv_error();
  EXPECT_EQ(e.text(), "HTTP/2 connection closed by peer") << e.debug();
}

// A time-out in recv, modelled by a cancellation, loses nothing that arrives later.
TEST_F(RemoteXpcClientTest, CancelledRecvLosesNothing) {
  open();
  const Bytes message = XPCMessage::make(std::nullopt, XPCObject("late"), 1).encode(1);
  asio::cancellation_signal cancel;
  auto cancelled_recv = [&] {
    bool done = false;
    asio::co_spawn(io, client->recv(), asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, auto) {
                     EXPECT_TRUE(e != nullptr);
                     done = true;
                   }));
    io.restart();
    io.poll();
    EXPECT_FALSE(done);
    cancel.emit(asio::cancellation_type::terminal);
    io.restart();
    io.poll();
    EXPECT_TRUE(done);
  };
  cancelled_recv();
  // Part of the message, another time-out, then the rest.
  peer_sends_raw(kReplyStream, Bytes(message.begin(), message.begin() + 20));
  cancelled_recv();
  peer_sends_raw(kReplyStream, Bytes(message.begin() + 20, message.end()));
  EXPECT_EQ(run(client->recv()), plist::Value("late"));
}

}  // namespace
}  // namespace pelorus::xpc
