#include "services/dvt/message_reader.hpp"

#include <gtest/gtest.h>

#include "core/pelorus_error.hpp"
#include "core/streams.hpp"
#include "tests/support/dvt/expect_error.hpp"
#include "tests/support/pelorus/hex.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::services::dvt {
namespace {

using message::Aux;
using message::AuxValue;
using message::Message;
using message::MessageHeader;
using message::PayloadHeader;
using pelorus::dvt_testing::expect_error;
using pelorus::testing::hex;
using Kind = PelorusError::Kind;

struct DtxReader : pelorus::testing::AsyncTest {};

asio::awaitable<void> write_bytes(ReadWrite& s, Bytes b) { co_await write_all_flush(s, b); }
// Writes, then drops the stream: the reader sees the end after the bytes.
asio::awaitable<void> write_and_close(ReadWritePtr s, Bytes b) { co_await write_all_flush(*s, b); }

Bytes fragment_header(std::uint16_t id, std::uint16_t count, std::uint32_t length) {
  MessageHeader h;
  h.fragment_id = id;
  h.fragment_count = count;
  h.length = length;
  h.identifier = 4;
  h.channel = 1;
  h.conversation_index = 1;
  return h.serialize();
}

TEST_F(DtxReader, ReassemblesFragments) {
  auto [a, b] = make_pipe_pair(executor());
  // Body: payload header with aux 0 and total 134, then 134 payload bytes of an archive? Use raw bytes
  // with total 0 so that only the length matters.
  Bytes body = hex("00000000 00000000 00000000 00000000");
  body.resize(150, 0xEE);
  Bytes wire = fragment_header(0, 3, 150);
  append(wire, fragment_header(1, 3, 100));
  append(wire, ByteView(body).first(100));
  append(wire, fragment_header(2, 3, 50));
  append(wire, ByteView(body).subspan(100));
  append(wire, Message::build_raw_reply(2, 5, 0, {}));
  spawn(write_bytes(*b, wire));
  Message m = run(read_message(*a));
  EXPECT_EQ(m.message_header.identifier, 4u);
  EXPECT_EQ(m.message_header.channel, 1);
  EXPECT_FALSE(m.raw_payload);
  EXPECT_FALSE(m.aux);
  // All 150 body bytes were taken: the next message starts right after them.
  Message next = run(read_message(*a));
  EXPECT_EQ(next.message_header.identifier, 5u);
  EXPECT_EQ(next.message_header.channel, -2);
}

TEST_F(DtxReader, ReadsAMethodCall) {
  auto [a, b] = make_pipe_pair(executor());
  Message m;
  m.message_header.identifier = 1;
  m.payload_header = PayloadHeader::method_invocation();
  m.aux = Aux::from_values({AuxValue::u32(5), AuxValue::archived_value(plist::Value("id"))});
  m.data = plist::Value("_requestChannelWithCode:identifier:");
  spawn(write_bytes(*b, m.serialize()));
  Message got = run(read_message(*a));
  EXPECT_EQ(got.data, m.data);
  ASSERT_TRUE(got.aux);
  EXPECT_EQ(got.aux->values, m.aux->values);
  EXPECT_EQ(got.message_header.channel, 0);
}

TEST_F(DtxReader, RefusesOversizedMessagesBeforeReadingThem) {
  auto [a, b] = make_pipe_pair(executor());
  Bytes wire = fragment_header(1, 3, 0xFFFFFFFF);
  spawn(write_bytes(*b, wire));
  expect_error([&, &a = a] { run(read_message(*a)); }, Kind::UnexpectedResponse,
               "unexpected response from device: DTX message too large");
}

TEST_F(DtxReader, AnEndBetweenMessagesIsNoMessageAndInsideOneASocketError) {
  const Bytes whole = Message::build_raw_reply(0, 7, 0, {});
  const struct {
    const char* name;
    std::size_t sent;  // bytes of a second message before the end
  } cases[] = {{"between messages", 0}, {"inside the header", 5}, {"inside the body", whole.size() - 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = make_pipe_pair(executor());
    Bytes wire = whole;
    wire.insert(wire.end(), whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(c.sent));
    spawn(write_and_close(std::move(b), wire));
    const std::optional<Message> first = run(read_message_or_end(*a));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message_header.identifier, 7u);
    if (c.sent == 0) {
      EXPECT_FALSE(run(read_message_or_end(*a)));
    } else {
      expect_error([&, &a = a] { run(read_message_or_end(*a)); }, Kind::Socket, "device socket io failed");
    }
  }
}

TEST_F(DtxReader, EarlyEndIsASocketError) {
  auto [a, b] = make_pipe_pair(executor());
  Bytes wire = fragment_header(0, 1, 40);
  append(wire, hex("00000000"));
  spawn(write_and_close(std::move(b), wire));
  expect_error([&, &a = a] { run(read_message(*a)); }, Kind::Socket, "device socket io failed");
}

}  // namespace
}  // namespace pelorus::services::dvt
