#include "services/dvt/remote_server.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/streams.hpp"
#include "services/dvt/dvt_error.hpp"
#include "tools/phone/dvt/dtx_server.hpp"
#include "tests/support/dvt/expect_error.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::services::dvt::remote_server {
namespace {

using dvt_testing::expect_error;
using tools::phone::dvt::device_message;
using tools::phone::dvt::DtxServer;
using Kind = PelorusError::Kind;

struct RemoteServer : pelorus::testing::AsyncTest {
  RemoteServer() {
    auto [a, b] = make_pipe_pair(executor());
    phone_end = std::move(b);
    client.emplace(RemoteServerClient::with_label(std::move(a), "test"));
    peer.emplace(*phone_end);
  }

  // Lets the reader route everything the peer has sent.
  void settle() {
    run([]() -> asio::awaitable<void> {
      for (int i = 0; i < 50; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    }());
  }

  // Whether a record at warning level or above mentions `text`: what the user sees on stderr.
  bool warned(const std::string& text) const {
    for (const LogRecord& record : logs.records())
      if (record.level >= spdlog::level::warn && record.message.find(text) != std::string::npos) return true;
    return false;
  }

  LogCapture logs;
  ReadWritePtr phone_end;
  std::optional<RemoteServerClient> client;
  std::optional<DtxServer> peer;
};

TEST_F(RemoteServer, MethodCallsAndUncorrelatedReplies) {
  auto channel = client->channel(0);
  run(channel.call_method("_IDE_sel:", std::vector<AuxValue>{AuxValue::u32(5)}, true));
  run(channel.call_method(std::nullopt, std::nullopt, false));
  Message first = run(peer->read());
  Message second = run(peer->read());
  EXPECT_EQ(first.message_header.identifier, 1u);
  EXPECT_EQ(second.message_header.identifier, 2u);
  EXPECT_EQ(first.data, plist::Value("_IDE_sel:"));
  EXPECT_TRUE(first.message_header.expects_reply);
  EXPECT_EQ(first.payload_header.msg_type, 2);
  ASSERT_TRUE(first.aux);
  EXPECT_EQ(first.aux->values, std::vector<AuxValue>{AuxValue::u32(5)});
  EXPECT_FALSE(second.aux);
  EXPECT_FALSE(second.data);
  EXPECT_FALSE(second.message_header.expects_reply);

  run(peer->reply(first, plist::Value("answer")));
  Message reply = run(client->read_message(0));
  EXPECT_EQ(reply.message_header.identifier, 1u);
  EXPECT_EQ(reply.message_header.conversation_index, 1u);
  EXPECT_EQ(reply.data, plist::Value("answer"));
}

TEST_F(RemoteServer, CapabilitiesAreStoredAndQueued) {
  const plist::Dictionary caps{{"com.apple.private.DTXConnection", std::uint64_t{1}}};
  run(peer->send(device_message(0, 1, 0, plist::Value("_notifyOfPublishedCapabilities:"),
                                std::vector<AuxValue>{AuxValue::archived_value(caps)})));
  Message m = run(client->read_message(0));
  EXPECT_EQ(m.data, plist::Value("_notifyOfPublishedCapabilities:"));
  ASSERT_TRUE(client->shared()->capabilities());
  EXPECT_EQ(*client->shared()->capabilities(), caps);
}

TEST_F(RemoteServer, ChannelRequestsCreateNegatedChannelsAndAreAcknowledged) {
  run(peer->send(device_message(
      0, 3, 0, plist::Value("_requestChannelWithCode:identifier:"),
      std::vector<AuxValue>{AuxValue::u32(7), AuxValue::archived_value(plist::Value("com.apple.x"))}, true)));
  Message ack = run(peer->read());
  EXPECT_EQ(ack.message_header.identifier, 3u);
  EXPECT_EQ(ack.message_header.conversation_index, 1u);
  EXPECT_EQ(ack.message_header.channel, 0);
  EXPECT_EQ(ack.payload_header.msg_type, 0);
  EXPECT_EQ(ack.message_header.length, 16u);
  auto meta = client->shared()->metadata(-7);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->identifier, "com.apple.x");
  EXPECT_TRUE(meta->incoming);

  // The device then talks on its channel: raw code 7 with an even index reads as -7.
  run(peer->send(device_message(7, 4, 0, plist::Value("event"))));
  EXPECT_EQ(run(client->read_message(-7)).data, plist::Value("event"));
}

TEST_F(RemoteServer, ControlSelectorsOnOtherChannelsAreOrdinaryMessages) {
  run(peer->send(device_message(-4, 1, 0, plist::Value("_notifyOfPublishedCapabilities:"),
                                std::vector<AuxValue>{AuxValue::archived_value(plist::Dictionary{})})));
  settle();
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Received message for unknown channel: 4"));
  EXPECT_FALSE(client->shared()->capabilities());
}

TEST_F(RemoteServer, CancellingAnUnknownChannelStillAnnouncesTheChange) {
  bool changed = false;
  spawn([](RemoteServerShared& s, bool& flag) -> asio::awaitable<void> {
    co_await s.channels_changed().wait();
    flag = true;
  }(*client->shared(), changed));
  run(peer->send(device_message(0, 1, 0, plist::Value("_channelCanceled:"), std::vector<AuxValue>{AuxValue::u32(9)})));
  settle();
  EXPECT_TRUE(changed);
  EXPECT_TRUE(logs.contains(spdlog::level::debug, "Remote cancelled channel 9"));
  EXPECT_TRUE(client->shared()->queue(0));
}

TEST_F(RemoteServer, CancellationRemovesARequestedChannel) {
  run(peer->send(device_message(0, 1, 0, plist::Value("_requestChannelWithCode:identifier:"),
                                std::vector<AuxValue>{AuxValue::u32(2), AuxValue::string("svc")})));
  run(peer->read());
  std::optional<PelorusError> waiting_error;
  spawn([](RemoteServerClient& c, std::optional<PelorusError>& out) -> asio::awaitable<void> {
    try {
      co_await c.read_message(-2);
    } catch (const PelorusError& e) {
      out = e;
    }
  }(*client, waiting_error));
  run(peer->send(device_message(0, 2, 0, plist::Value("_channelCanceled:"), std::vector<AuxValue>{AuxValue::i64(-2)})));
  settle();
  ASSERT_TRUE(waiting_error);
  EXPECT_EQ(waiting_error->display(), "unknown channel: 2");
  EXPECT_FALSE(client->shared()->queue(-2));
  EXPECT_FALSE(client->shared()->metadata(-2));
  expect_error([&] { run(client->read_message(-2)); }, Kind::Dvt, "unknown channel: 2");
}

TEST_F(RemoteServer, MalformedControlMessagesAreLoggedAndDropped) {
  struct Case {
    const char* selector;
    std::optional<std::vector<AuxValue>> aux;
    const char* warning;
  };
  const Case cases[] = {
      {"_notifyOfPublishedCapabilities:", std::nullopt, "Capabilities notification without aux payload"},
      {"_notifyOfPublishedCapabilities:", std::vector<AuxValue>{}, "Capabilities notification missing payload"},
      {"_notifyOfPublishedCapabilities:", std::vector<AuxValue>{AuxValue::array({1, 2})},
       "Failed to decode remote capabilities: NSKeyedArchive error"},
      {"_channelCanceled:", std::nullopt, "Incoming channel cancellation without aux payload"},
      {"_channelCanceled:", std::vector<AuxValue>{}, "Incoming channel cancellation missing channel code"},
      {"_channelCanceled:", std::vector<AuxValue>{AuxValue::u32(0x80000000)},
       "Failed to decode incoming channel cancellation: unexpected response from device: unexpected response"},
      {"_requestChannelWithCode:identifier:", std::nullopt, "Incoming channel request without aux payload"},
      {"_requestChannelWithCode:identifier:", std::vector<AuxValue>{AuxValue::u32(1)},
       "Incoming channel request missing aux values"},
      {"_requestChannelWithCode:identifier:", std::vector<AuxValue>{AuxValue::i64(1), AuxValue::string("x")},
       "Incoming channel request aux[0] is not U32"},
      {"_requestChannelWithCode:identifier:", std::vector<AuxValue>{AuxValue::u32(1), AuxValue::u32(2)},
       "Failed to decode incoming channel identifier: unexpected response from device: unexpected response"},
  };
  std::uint32_t id = 1;
  for (const auto& c : cases) run(peer->send(device_message(0, id++, 0, plist::Value(c.selector), c.aux)));
  settle();
  for (const auto& c : cases) EXPECT_TRUE(logs.contains(spdlog::level::warn, c.warning)) << c.warning;
  EXPECT_FALSE(client->shared()->closed());
  EXPECT_EQ(client->shared()->queue(0)->messages.size(), 0u);
}

TEST_F(RemoteServer, UnknownChannelFailsAtOnce) {
  expect_error([&] { run(client->read_message(-3)); }, Kind::Dvt, "unknown channel: 3");
}

TEST_F(RemoteServer, ReadAfterCloseDrainsThenFails) {
  run(peer->send(device_message(0, 1, 1, plist::Value("one"))));
  run(peer->send(device_message(0, 2, 1, plist::Value("two"))));
  peer->close();
  EXPECT_EQ(run(client->read_message(0)).data, plist::Value("one"));
  EXPECT_EQ(run(client->read_message(0)).data, plist::Value("two"));
  try {
    run(client->read_message(0));
    FAIL() << "no error";
  } catch (const PelorusError& e) {
    EXPECT_EQ(e.kind(), Kind::Socket);
    EXPECT_EQ(e.io_error(), std::errc::broken_pipe);
    EXPECT_EQ(e.io_error().message(), "remote server connection closed");
  }
  // A device that closes between messages has ended the connection, not broken it.
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, "[test] RemoteServer reader exiting: the device closed the connection"));
  EXPECT_FALSE(warned("RemoteServer reader exiting"));
}

TEST_F(RemoteServer, DroppingTheClientEndsTheReaderQuietly) {
  // The reader waits inside a read when the client goes.
  run(peer->send(device_message(0, 1, 1, plist::Value("one"))));
  EXPECT_EQ(run(client->read_message(0)).data, plist::Value("one"));
  client.reset();
  settle();
  EXPECT_TRUE(logs.mentions("[test] RemoteServer reader stopped: the client was dropped"));
  EXPECT_FALSE(warned("RemoteServer reader"));
}

TEST_F(RemoteServer, AnEndInsideAMessageIsAWarning) {
  const Bytes whole = device_message(0, 1, 1, plist::Value("cut short"));
  run(peer->send(Bytes(whole.begin(), whole.begin() + 40)));
  peer->close();
  expect_error([&] { run(client->read_message(0)); }, Kind::Socket, "device socket io failed");
  EXPECT_TRUE(warned("[test] RemoteServer reader exiting: device socket io failed"));
}

TEST_F(RemoteServer, WaitingReaderSeesTheClose) {
  spawn([](DtxServer& p, asio::any_io_executor ex) -> asio::awaitable<void> {
    asio::steady_timer t(ex, std::chrono::milliseconds(1));
    co_await t.async_wait(asio::use_awaitable);
    p.close();
  }(*peer, executor()));
  expect_error([&] { run(client->read_message(0)); }, Kind::Socket, "device socket io failed");
}

TEST_F(RemoteServer, PayloadThatIsNotAnArchiveEndsTheReader) {
  Bytes bad = Message::build_raw_reply(0, 1, 0, to_bytes("not an archive"));
  run(peer->send(bad));
  expect_error([&] { run(client->read_message(0)); }, Kind::Socket, "device socket io failed");
  EXPECT_TRUE(warned("[test] RemoteServer reader exiting: NSKeyedArchive error"));
}

TEST_F(RemoteServer, HandlersConsumeOrPassMessages) {
  auto shared = client->shared();
  shared->add_handler(-5, [](Message m) -> asio::awaitable<IncomingHandlerOutcome> {
    const std::string& s = *m.data->as_string();
    if (s == "ack") co_return IncomingHandlerOutcome::handled();
    if (s == "reply") co_return IncomingHandlerOutcome::with_reply({0xAB});
    if (s == "fail") throw PelorusError::unexpected_response("boom");
    co_return IncomingHandlerOutcome::unhandled();
  });
  run(peer->send(device_message(0, 1, 0, plist::Value("_requestChannelWithCode:identifier:"),
                                std::vector<AuxValue>{AuxValue::u32(5), AuxValue::string("svc")})));
  run(peer->read());
  run(peer->send(device_message(5, 10, 0, plist::Value("ack"), std::nullopt, true)));
  Message ack = run(peer->read());
  EXPECT_EQ(ack.message_header.identifier, 10u);
  EXPECT_EQ(ack.payload_header.msg_type, 0);
  run(peer->send(device_message(5, 11, 0, plist::Value("reply"))));
  // The handler's bytes go out as they are (not an archive).
  const Bytes reply = run(read_exact(*phone_end, 49));
  EXPECT_EQ(to_hex(reply), to_hex(Message::build_raw_reply(-5, 11, 0, Bytes{0xAB})));
  run(peer->send(device_message(5, 12, 0, plist::Value("fail"))));
  run(peer->send(device_message(5, 13, 0, plist::Value("other"))));
  EXPECT_EQ(run(client->read_message(-5)).data, plist::Value("fail"));
  EXPECT_EQ(run(client->read_message(-5)).data, plist::Value("other"));
  EXPECT_TRUE(
      logs.contains(spdlog::level::warn, "Incoming message handler failed: unexpected response from device: boom"));
}

TEST_F(RemoteServer, IncomingRegistrationRunsBeforeTheAcknowledgement) {
  std::vector<std::string> seen;
  IncomingChannelRegistration reg;
  reg.identifiers = {"a", "svc"};
  reg.initializer = [&seen](std::shared_ptr<const std::string> label, std::shared_ptr<RemoteServerShared>,
                            std::int32_t code, std::string id) -> asio::awaitable<void> {
    seen.push_back(*label + " " + std::to_string(code) + " " + id);
    throw PelorusError::unexpected_response("no");
    co_return;
  };
  client->shared()->add_incoming_registration(std::move(reg));
  run(peer->send(device_message(0, 1, 0, plist::Value("_requestChannelWithCode:identifier:"),
                                std::vector<AuxValue>{AuxValue::u32(3), AuxValue::string("svc")})));
  Message ack = run(peer->read());
  EXPECT_EQ(ack.message_header.identifier, 1u);
  EXPECT_EQ(seen, std::vector<std::string>{"test -3 svc"});
  EXPECT_TRUE(logs.contains(spdlog::level::warn,
                            "Failed to initialize incoming channel -3 ('svc'): unexpected response from device: no"));
}

TEST_F(RemoteServer, PendingWaitersGetTheirReply) {
  auto waiter = client->shared()->wait_for_reply(1);
  run(client->channel(0).call_method("x", std::nullopt, true));
  Message call = run(peer->read());
  run(peer->reply(call, plist::Value("y")));
  EXPECT_EQ(run(waiter.receive()).data, plist::Value("y"));
  EXPECT_TRUE(client->shared()->queue(0)->messages.empty());

  { auto dropped = client->shared()->wait_for_reply(2); }
  run(peer->send(device_message(0, 2, 1, plist::Value("late"))));
  settle();
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Reply waiter dropped before correlated reply was delivered"));

  auto orphan = client->shared()->wait_for_reply(3);
  peer->close();
  expect_error([&] { run(orphan.receive()); }, Kind::Socket, "device socket io failed");
}

TEST_F(RemoteServer, DroppingTheClientStopsTheReader) {
  client.reset();
  settle();
  std::array<std::uint8_t, 1> byte{};
  // The reader released the stream: the phone reads the end of it.
  EXPECT_EQ(run(phone_end->read_some(byte)), 0u);
}

TEST(RemoteServerDecode, ChannelCodesAndIdentifiers) {
  EXPECT_EQ(RemoteServerClient::decode_channel_code(AuxValue::u32(2147483647)), 2147483647);
  EXPECT_EQ(RemoteServerClient::decode_channel_code(AuxValue::i64(-2147483648LL)), -2147483647 - 1);
  for (const auto& bad : {AuxValue::u32(2147483648u), AuxValue::i64(2147483648LL), AuxValue::string("1")})
    expect_error([&] { RemoteServerClient::decode_channel_code(bad); }, Kind::UnexpectedResponse,
                 "unexpected response from device: unexpected response");
  EXPECT_EQ(RemoteServerClient::decode_identifier(AuxValue::string("a")), "a");
  EXPECT_EQ(RemoteServerClient::decode_identifier(AuxValue::archived_value(plist::Value("b"))), "b");
  expect_error([&] { RemoteServerClient::decode_identifier(AuxValue::archived_value(plist::Value(1))); }, Kind::Dvt,
               "NSKeyedArchive error");
  expect_error([&] { RemoteServerClient::decode_capabilities(AuxValue::string("x")); }, Kind::UnexpectedResponse,
               "unexpected response from device: unexpected response");
}

}  // namespace
}  // namespace pelorus::services::dvt::remote_server
