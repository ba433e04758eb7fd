#include <gtest/gtest.h>

#include "core/log.hpp"
#include "core/streams.hpp"
#include "keyed_archive/keyed_archive.hpp"
#include "services/dvt/dvt_error.hpp"
#include "services/dvt/remote_server.hpp"
#include "tools/phone/dvt/dtx_server.hpp"
#include "tests/support/pelorus/hex.hpp"
#include "tests/support/pelorus/run.hpp"

namespace pelorus::services::dvt::remote_server {
namespace {

using message::PayloadHeader;
using testing::hex;

struct RemoteServerExtras : testing::AsyncTest {};

// The default client's label shows in its log events; the peer sees the packed arguments exactly.
TEST_F(RemoteServerExtras, DefaultClientSendsPackedMethodArguments) {
  LogCapture logs;
  auto [a, b] = make_pipe_pair(executor());
  std::optional<RemoteServerClient> client(RemoteServerClient::make(std::move(a)));
  const auto args = AuxValue::dtx_method_args({AuxValue::u32(7), AuxValue::string("ab")});
  run(client->channel(3).call_method("runningProcesses:", std::vector<AuxValue>{args}, true));
  // The aux block of the message, read raw: the codec itself reads no primitive dictionaries.
  const Bytes wire = run([](ReadWrite& phone) -> asio::awaitable<Bytes> {
    Bytes header = co_await read_exact(phone, message::kHeaderLen);
    co_return co_await read_exact(phone, load_le32(header.data() + 12));
  }(*b));
  const std::uint32_t aux_length = load_le32(wire.data() + 4);
  // Marker 0A, type F0, a zero word, the 64-bit length of the pair bytes: 0A (the null key writes
  // nothing), 03 and 7, 01 with length 2 and "ab".
  const Bytes expected_aux =
      hex("F0010000 00000000 2A000000 00000000"
          "0A000000 F0000000 00000000 16000000 00000000"
          "0A000000 03000000 07000000 01000000 02000000 6162");
  EXPECT_EQ(Bytes(wire.begin() + 16, wire.begin() + 16 + aux_length), expected_aux);
  EXPECT_TRUE(logs.mentions("[remote-server] Sending message"));
  client.reset();  // aborts the reader: the pipe's other end stays open, so only the abort ends it
  run([]() -> asio::awaitable<void> {
    for (int i = 0; i < 10; ++i) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }());
  EXPECT_TRUE(logs.mentions("[remote-server] RemoteServer reader"));
}

TEST(RemoteServerErrors, ClosedAndTimedOut) {
  const PelorusError closed = closed_error();
  EXPECT_EQ(closed.kind(), PelorusError::Kind::Socket);
  EXPECT_EQ(closed.io_error(), std::errc::broken_pipe);
  EXPECT_EQ(closed.io_error().message(), "remote server connection closed");
  struct Case {
    std::chrono::nanoseconds limit;
    const char* message;
  };
  using namespace std::chrono_literals;
  const Case cases[] = {
      {2500ms, "remote server operation timed out after 2.5s"}, {10s, "remote server operation timed out after 10.0s"},
      {0s, "remote server operation timed out after 0.0s"},     {1ns, "remote server operation timed out after 0.0s"},
      {1960ms, "remote server operation timed out after 2.0s"},
  };
  for (const auto& c : cases) {
    const PelorusError e = remote_timeout_error(c.limit);
    EXPECT_EQ(e.kind(), PelorusError::Kind::Socket);
    EXPECT_EQ(e.io_error(), std::errc::timed_out);
    EXPECT_EQ(e.io_error().message(), c.message);
  }
}

TEST(RemoteServerErrors, OnlyTheArchiveFailureHasASource) {
  const auto archive = DvtError::ns_keyed_archive_error(keyed_archive::KeyedArchiveError("bad archive"));
  ASSERT_TRUE(archive.source());
  EXPECT_EQ(archive.source()->display, "bad archive");
  EXPECT_EQ(archive.source()->debug, "KeyedArchiveError(\"bad archive\")");
  EXPECT_EQ(dvt_error(archive).source(), archive.source()) << "the library error passes the source on";
  EXPECT_FALSE(DvtError::unknown_channel(4).source());
  EXPECT_FALSE(DvtError::disable_memory_limit_failed().source());
  EXPECT_EQ(dvt_error(DvtError::unknown_channel(4)).sub_code(), 3u);
}

TEST(DtxMessage, ANewPayloadHeaderIsZeroAndMessagesCopyWhole) {
  EXPECT_EQ(PayloadHeader{}.serialize(), Bytes(16, 0));
  Message m;
  m.message_header.identifier = 9;
  m.payload_header = PayloadHeader::method_invocation();
  m.aux = message::Aux::from_values({AuxValue::i64(-1)});
  m.data = plist::Value("sel");
  m.raw_payload = Bytes{1, 2};
  const Message copy = m;
  EXPECT_EQ(copy.serialize(), m.serialize());
  EXPECT_EQ(copy.raw_payload, m.raw_payload);
}

}  // namespace
}  // namespace pelorus::services::dvt::remote_server
