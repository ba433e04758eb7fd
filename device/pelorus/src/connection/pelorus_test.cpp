#include "connection/pelorus.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "plist/codec.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tests/support/pelorus/plist_peer.hpp"
#include "tests/support/pelorus/python.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus {
namespace {

using Kind = PelorusError::Kind;
using testing::failure_of;
using testing::PlistPeer;

class PelorusTest : public testing::AsyncTest {
 protected:
  PelorusTest() {
    auto [host, device] = make_pipe_pair(executor());
    device_ = std::move(device);
    connection_.emplace(std::move(host), "valtric-test");
  }

  Pelorus& connection() { return *connection_; }
  PlistPeer peer() { return PlistPeer(*device_); }

  // The error read_plist gives when the device sends exactly `bytes`, then closes.
  std::optional<PelorusError> read_failure_after(Bytes bytes) {
    spawn([](ReadWritePtr& end, Bytes b) -> asio::awaitable<void> {
      co_await end->write_all(b);
      end->close();
    }(device_, std::move(bytes)));
    return run(failure_of(connection().read_plist()));
  }

  // The error read_plist gives for a reply frame holding `reply`.
  std::optional<PelorusError> reply_failure(const plist::Dictionary& reply) {
    spawn([](PlistPeer p, plist::Dictionary r) -> asio::awaitable<void> { co_await p.send(r); }(peer(), reply));
    return run(failure_of(connection().read_plist()));
  }

  ReadWritePtr device_;
  std::optional<Pelorus> connection_;
};

Bytes frame_of(ByteView body) {
  Bytes frame;
  append_be32(frame, static_cast<std::uint32_t>(body.size()));
  append(frame, body);
  return frame;
}

TEST_F(PelorusTest, SendWritesOneFrameByteForByte) {
  plist::Dictionary request{{"Label", "valtric-test"}, {"Request", "QueryType"}};
  run(connection().send_plist(request));
  Bytes body = run(peer().receive_body());
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>valtric-test</string>\n"
      "\t<key>Request</key>\n"
      "\t<string>QueryType</string>\n"
      "</dict>\n"
      "</plist>\n";
  EXPECT_EQ(as_text(body), xml);
  EXPECT_EQ(encode_plist_frame(request), frame_of(as_bytes(xml)));
}

TEST_F(PelorusTest, SendRefusesTextThatIsNotUtf8) {
  auto e = run(failure_of(connection().send_plist(plist::Dictionary{{"Bad", "\xff"}})));
  EXPECT_EQ(e->kind(), Kind::Utf8);
  e = run(failure_of(connection().send_plist(plist::Dictionary{{"Bad", "\x01"}})));
  EXPECT_EQ(e->kind(), Kind::Plist);
}

TEST_F(PelorusTest, ReadsXmlAndBinaryBodiesMadeByPlistlib) {
  for (const char* format : {"FMT_XML", "FMT_BINARY"}) {
    Bytes body = testing::run_python(std::string(R"(
import plistlib, sys
sys.stdout.buffer.write(plistlib.dumps({"Request": "GetValue", "Value": {"ProductVersion": "17.4", "Build": 5}},
                                       fmt=plistlib.)") +
                                     format + ", sort_keys=False))");
    spawn([](PlistPeer p, Bytes b) -> asio::awaitable<void> { co_await p.send_frame(b); }(peer(), body));
    plist::Dictionary reply = run(connection().read_plist());
    EXPECT_EQ(*reply.get_string("Request"), "GetValue") << format;
    EXPECT_EQ(reply.get_dictionary("Value")->get_unsigned("Build"), 5u) << format;
  }
}

TEST_F(PelorusTest, DeviceErrorsBecomeTheirVariants) {
  struct Case {
    plist::Dictionary reply;
    const char* debug;
  };
  const Case cases[] = {
      {{{"Error", "GetProhibited"}}, "GetProhibited"},
      {{{"Error", "Mystery"}, {"ErrorDescription", "it broke"}}, "UnknownErrorType(\"Mystery (it broke)\")"},
      {{{"Error", "Mystery"}, {"ErrorDescription", 3}}, "UnknownErrorType(\"Mystery\")"},
      {{{"Error", 7}}, "UnknownErrorType(\"7\")"},
      {{{"Error", -7}, {"ErrorString", 1}}, "UnknownErrorType(\"-7\")"},
      {{{"Error", 7}, {"ErrorString", "InvalidHostID"}}, "InvalidHostID"},
      {{{"Error", true}}, "UnexpectedResponse(\"error value is not a string or integer\")"},
      {{{"Request", "StartSession"}, {"Error", "InternalError"}, {"DetailedError", "oops"}}, "InternalError(\"oops\")"},
  };
  for (const Case& c : cases) {
    auto e = reply_failure(c.reply);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->debug(), c.debug);
  }
}

TEST_F(PelorusTest, LogsFramesAndOddErrorValues) {
  LogCapture capture;
  spawn([](PlistPeer p) -> asio::awaitable<void> {
    co_await p.receive();
    plist::Dictionary reply1{{"Error", plist::Array{1}}};
    co_await p.send(reply1);
  }(peer()));
  run(connection().send_plist(plist::Dictionary{{"Request", "Pair"}, {"HostPrivateKey", Bytes{1, 2, 3}}}));
  run(failure_of(connection().read_plist()));
  EXPECT_TRUE(capture.contains(spdlog::level::debug, "Reading response size"));
  EXPECT_TRUE(
      capture.contains(spdlog::level::err, "Error is not a string or integer from read_plist: Array([Integer(1)])"));
  EXPECT_TRUE(capture.mentions("Sending plist: {\"Request\": String(\"Pair\")"));
  EXPECT_TRUE(capture.mentions("Received plist: {\"Error\": Array([Integer(1)])}"));
  EXPECT_FALSE(capture.mentions("1, 2, 3"));
}

TEST_F(PelorusTest, HostileFramesAreClearErrors) {
  struct Case {
    const char* name;
    Bytes bytes;
    Kind kind;
  };
  Bytes huge_length;
  append_be32(huge_length, 0xffffffff);
  Bytes over_cap;
  append_be32(over_cap, kMaxPlistFrame + 1);
  Bytes truncated = frame_of(as_bytes(plist::to_xml(plist::Dictionary{{"a", 1}})));
  truncated.resize(truncated.size() - 5);
  std::string deep = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (int i = 0; i < 500; ++i) deep += "<array>";
  for (int i = 0; i < 500; ++i) deep += "</array>";
  deep += "</plist>";
  const Case cases[] = {
      {"empty body", frame_of({}), Kind::Plist},
      {"length beyond the cap", huge_length, Kind::Plist},
      {"length just beyond the cap", over_cap, Kind::Plist},
      {"truncated body", truncated, Kind::Socket},
      {"half a length", Bytes{0, 0}, Kind::Socket},
      {"not a property list", frame_of(as_bytes("hello")), Kind::Plist},
      {"top value an array", frame_of(plist::to_binary(plist::Array{1, 2})), Kind::Plist},
      {"top value a string", frame_of(as_bytes(plist::to_xml("Error"))), Kind::Plist},
      {"deep nesting", frame_of(as_bytes(deep)), Kind::Plist},
  };
  for (const Case& c : cases) {
    auto [host, device] = make_pipe_pair(executor());
    device_ = std::move(device);
    connection_.emplace(std::move(host), "valtric-test");
    auto e = read_failure_after(c.bytes);
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->kind(), c.kind) << c.name << ": " << e->debug();
  }
}

TEST_F(PelorusTest, OversizedLengthFailsBeforeAnyBody) {
  Bytes length;
  append_be32(length, 0x7fffffff);
  // The peer sends the length and then nothing; the answer must not wait for a body.
  spawn([](PlistPeer p, Bytes b) -> asio::awaitable<void> { co_await p.send_raw(b); }(peer(), length));
  auto e = run(failure_of(connection().read_plist()), std::chrono::seconds(2));
  EXPECT_EQ(e->kind(), Kind::Plist);
}

TEST_F(PelorusTest, ReadRawReadsExactly) {
  EXPECT_TRUE(run(connection().read_raw(0)).empty());
  spawn([](PlistPeer p) -> asio::awaitable<void> { co_await p.send_raw(as_bytes("abcdefgh")); }(peer()));
  EXPECT_EQ(as_text(run(connection().read_raw(5))), "abcde");
  EXPECT_EQ(as_text(run(connection().read_raw(3))), "fgh");
  device_->close();
  EXPECT_EQ(run(failure_of(connection().read_raw(1)))->kind(), Kind::Socket);
}

TEST_F(PelorusTest, WithoutSocketEveryOperationFails) {
  ReadWritePtr socket = std::move(*connection_).get_socket();
  ASSERT_TRUE(socket);
  Pelorus& gone = connection();
  EXPECT_EQ(gone.debug(), "Pelorus { socket: None, label: \"valtric-test\", udid: None }");
  const char* expected = "NoEstablishedConnection";
  EXPECT_EQ(run(failure_of(gone.send_plist(plist::Dictionary{})))->debug(), expected);
  EXPECT_EQ(run(failure_of(gone.read_plist()))->debug(), expected);
  EXPECT_EQ(run(failure_of(gone.read_raw(0)))->debug(), expected);
  EXPECT_EQ(run(failure_of(gone.rsd_checkin()))->debug(), expected);
}

TEST_F(PelorusTest, DebugFormShowsSocketLabelAndUdid) {
  connection().set_udid("00008110-001234");
  EXPECT_EQ(connection().debug(),
            "Pelorus { socket: Some(PipeEnd { side: 0 }), label: \"valtric-test\", udid: Some(\"00008110-001234\") }");
}

TEST_F(PelorusTest, RsdCheckinSendsTheRequestAndChecksBothReplies) {
  spawn([](PlistPeer p) -> asio::awaitable<void> {
    plist::Dictionary request = co_await p.receive();
    EXPECT_EQ(request,
              (plist::Dictionary{{"Label", "valtric-test"}, {"ProtocolVersion", "2"}, {"Request", "RSDCheckin"}}));
    std::vector<std::string> keys;
    for (const auto& entry : request) keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"Label", "ProtocolVersion", "Request"}));
    plist::Dictionary reply2{{"Request", "RSDCheckin"}};
    co_await p.send(reply2);
    plist::Dictionary reply3{{"Request", "StartService"}};
    co_await p.send(reply3);
  }(peer()));
  run(connection().rsd_checkin());
}

TEST_F(PelorusTest, RsdCheckinRepliesOutOfStep) {
  struct Case {
    plist::Dictionary first;
    plist::Dictionary second;
    const char* text;
  };
  const Case cases[] = {
      {{{"Request", "StartService"}}, {}, "RSDCheckin request field mismatch"},
      {{}, {}, "missing Request field in RSDCheckin response"},
      {{{"Request", 1}}, {}, "missing Request field in RSDCheckin response"},
      {{{"Request", "RSDCheckin"}}, {{"Status", "x"}}, "missing Request field in StartService response"},
      {{{"Request", "RSDCheckin"}}, {{"Request", "RSDCheckin"}}, "StartService request field mismatch"},
  };
  for (const Case& c : cases) {
    auto [host, device] = make_pipe_pair(executor());
    device_ = std::move(device);
    connection_.emplace(std::move(host), "valtric-test");
    spawn([](PlistPeer p, plist::Dictionary first, plist::Dictionary second) -> asio::awaitable<void> {
      co_await p.receive();
      co_await p.send(first);
      co_await p.send(second);
    }(peer(), c.first, c.second));
    auto e = run(failure_of(connection().rsd_checkin()));
    EXPECT_EQ(e->kind(), Kind::UnexpectedResponse);
    EXPECT_EQ(e->text(), c.text);
    drain();
  }
}

TEST_F(PelorusTest, RsdCheckinPassesDeviceErrorsThrough) {
  spawn([](PlistPeer p) -> asio::awaitable<void> {
    co_await p.receive();
    plist::Dictionary reply4{{"Error", "InvalidHostID"}};
    co_await p.send(reply4);
  }(peer()));
  EXPECT_EQ(run(failure_of(connection().rsd_checkin()))->kind(), Kind::InvalidHostID);
}

// The framing over the kernel's TCP: a frame split across segments and several frames in one.
TEST_F(PelorusTest, FramesOverLoopbackTcp) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  spawn([](asio::ip::tcp::acceptor& acc) -> asio::awaitable<void> {
    TcpStream server(co_await acc.async_accept(asio::use_awaitable));
    PlistPeer p(server);
    plist::Dictionary request = co_await p.receive();
    plist::Dictionary first{{"n", 1}};
    plist::Dictionary second{{"n", 2}, {"echo", *request.get_string("Request")}};
    Bytes two = frame_of(as_bytes(plist::to_xml(first)));
    append(two, frame_of(plist::to_binary(second)));
    for (std::uint8_t b : two) co_await server.write_all(ByteView(&b, 1));
  }(acceptor));
  run([](asio::any_io_executor ex, asio::ip::tcp::endpoint at) -> asio::awaitable<void> {
    Pelorus conn(co_await connect_tcp(ex, at), "tcp");
    plist::Dictionary request{{"Request", "Twice"}};
    co_await conn.send_plist(request);
    EXPECT_EQ((co_await conn.read_plist()).get_unsigned("n"), 1u);
    plist::Dictionary second = co_await conn.read_plist();
    EXPECT_EQ(second.get_unsigned("n"), 2u);
    EXPECT_EQ(*second.get_string("echo"), "Twice");
  }(executor(), acceptor.local_endpoint()));
}

}  // namespace
}  // namespace pelorus
