/*
 * Drives the HTTP/2 client over an in-memory pipe while the test plays the peer with raw frames.
 * Most tests write a frame as the peer, pump the client once, then read the replies and look at
 * windows and queues. Replies stay in the pipe in order, so one that a test leaves unread would
 * turn up in its next read. The later tests cover the memory limits and cancellation, where the
 * pipe's capacity decides whether a pump can finish alone.
 */
#include "http2/client.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <gtest/gtest.h>

#include <functional>

#include "core/pelorus_error.hpp"
#include "core/log.hpp"
#include "core/streams.hpp"
#include "tests/support/pelorus/run.hpp"
#include "tools/phone/http2/h2_wire.hpp"
#include "http2/http2_error.hpp"

namespace pelorus::http2 {
namespace {

using tools::phone::http2::H2Frame;
using tools::phone::http2::read_h2_frame;
using tools::phone::http2::write_h2_frame;

// Holds both ends of the pipe: `client` owns one, the test speaks as the peer on the other. The
// helpers run the io_context until their own operation is done, so an operation that needs the
// other side to act meanwhile must have that side spawned first.
class Http2ClientTest : public pelorus::testing::AsyncTest {
 protected:
  explicit Http2ClientTest(std::size_t capacity = 64 * 1024) {
    auto [a, b] = make_pipe_pair(executor(), capacity);
    peer = std::move(b);
    client.emplace(std::move(a));
  }

  void peer_sends(const H2Frame& frame) { run(write_h2_frame(*peer, frame)); }
  H2Frame peer_reads() { return run(read_h2_frame(*peer)); }
  void pump() { run(client->pump()); }

  // Starts a pump that `cancel` can cancel and lets it run as far as it can; `done` and
  // `outcome` tell whether and how it ended.
  void spawn_cancellable_pump(asio::cancellation_signal& cancel, std::exception_ptr& outcome, bool& done) {
    done = false;
    // The handler keeps references to the caller's variables, so these must live until the pump
    // has ended.
    asio::co_spawn(io, client->pump(),
                   asio::bind_cancellation_slot(cancel.slot(), [&outcome, &done](std::exception_ptr e) {
                     outcome = e;
                     done = true;
                   }));
    // An earlier run can leave the context stopped, and poll() would then do nothing. poll() runs
    // what is ready and returns without waiting for a pump that is blocked.
    io.restart();
    io.poll();
  }

  // The PelorusError one pump fails with.
  PelorusError pump_error() {
    try {
      pump();
    } catch (const PelorusError& e) {
      return e;
    }
    ADD_FAILURE() << "pump did not fail";
    // ADD_FAILURE does not leave the function, so some value must still be returned.
    return PelorusError(PelorusError::Kind::Timeout);
  }

  ReadWritePtr peer;
  std::optional<Http2Client> client;
};

TEST_F(Http2ClientTest, AcknowledgesSettingsAndMovesStreamWindows) {
  EXPECT_EQ(client->stream_send_window(1), 65535);
  // Id 4 is the initial window size; the entry with id 3 must leave the windows alone.
  peer_sends(tools::phone::http2::settings_frame({{3, 10}, {4, 1048576}}, 0));
  pump();
  EXPECT_EQ(peer_reads(), (H2Frame{tools::phone::http2::kSettings, 0x1, 0, {}}));
  EXPECT_EQ(client->stream_send_window(1), 1048576);  // raised by 983041
  EXPECT_EQ(client->stream_send_window(3), 1048576);  // new streams start from the new value
  EXPECT_EQ(client->connection_send_window(), 65535);

  // 60000 bytes make four frames, which fit the 64 KiB pipe with their headers, so the send ends
  // with nobody reading.
  run(client->send(1, Bytes(60000, 1)));
  for (int i = 0; i < 4; ++i) peer_reads();
  peer_sends(tools::phone::http2::settings_frame({{4, 65535}}, 0));
  pump();
  peer_reads();
  // The window was 1048576 - 60000 = 988576 and drops by 983041 to 5535: the bytes already sent
  // still count after the change.
  EXPECT_EQ(client->stream_send_window(1), 65535 - 60000);
  EXPECT_EQ(client->initial_stream_window(), 65535);

  // An acknowledgement changes nothing and is not answered.
  peer_sends(H2Frame{tools::phone::http2::kSettings, 0x1, 0, {}});
  pump();
  peer_sends(tools::phone::http2::window_update_frame(0, 100));
  pump();
  EXPECT_EQ(client->connection_send_window(), 65535 - 60000 + 100);
  // Stream 7 has not been used yet, so its window starts at 65535 and then gains 5.
  peer_sends(tools::phone::http2::window_update_frame(7, 5));
  pump();
  EXPECT_EQ(client->stream_send_window(7), 65540);
}

TEST_F(Http2ClientTest, QueuesDataAndHandsTheWindowBack) {
  LogCapture logs;
  run(client->open_stream(3));
  EXPECT_EQ(peer_reads(), (H2Frame{tools::phone::http2::kHeaders, 0x4, 3, {}}));
  peer_sends(H2Frame{tools::phone::http2::kData, 0, 3, {1, 2, 3}});
  pump();
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(0, 3));
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(3, 3));

  // The empty frame gets a queue entry but no window update, which the reads at the end of the
  // test depend on.
  peer_sends(H2Frame{tools::phone::http2::kData, 0x1, 3, {}});
  pump();
  peer_sends(H2Frame{tools::phone::http2::kData, 0, 9, {4}});  // nobody opened stream 9
  pump();
  EXPECT_TRUE(logs.contains(spdlog::level::warn, "Received message for stream ID 9 not in cache"));

  EXPECT_EQ(client->take_payload(3), (Bytes{1, 2, 3}));
  EXPECT_EQ(client->take_payload(3), Bytes{});  // an empty frame is an empty entry
  EXPECT_EQ(client->take_payload(3), std::nullopt);
  EXPECT_EQ(client->take_payload(9), (Bytes{4}));
  // Only the non-empty frames were answered: the next frame is for the stream-9 data.
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(0, 1));
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(9, 1));
}

TEST_F(Http2ClientTest, SendsInChunksWithinTheWindows) {
  run(client->send(1, Bytes(40000, 7)));
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3; ++i) {
    const auto f = peer_reads();
    EXPECT_EQ(f.type, tools::phone::http2::kData);
    EXPECT_EQ(f.flags, 0);
    EXPECT_EQ(f.stream, 1u);
    sizes.push_back(f.payload.size());
  }
  // 40000 = 2 * 16384 + 7232, and both windows fall from 65535 to 25535.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{16384, 16384, 7232}));
  EXPECT_EQ(client->connection_send_window(), 25535);
  EXPECT_EQ(client->stream_send_window(1), 25535);

  // Sent without any window update, and still one frame goes out.
  run(client->send(5, {}));
  EXPECT_EQ(peer_reads(), (H2Frame{tools::phone::http2::kData, 0, 5, {}}));
}

TEST_F(Http2ClientTest, SendWaitsForWindowUpdates) {
  Bytes bytes(70000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7);
  spawn([](ReadWrite& peer) -> asio::awaitable<void> {
    // Three chunks use 49152 bytes and leave 16383 in each window, one short of the next full
    // chunk. The client must write out what it holds and wait, or these reads would never end.
    for (int i = 0; i < 3; ++i) {
      const auto f = co_await read_h2_frame(peer);
      if (f.payload.size() != 16384) throw std::runtime_error("unexpected chunk");
    }
    // Only the connection window first: the client must keep waiting for the stream's.
    const H2Frame frames[] = {tools::phone::http2::window_update_frame(0, 20000),
                              H2Frame{tools::phone::http2::kData, 0, 3, Bytes(1, 9)},
                              tools::phone::http2::window_update_frame(1, 20000)};
    for (const auto& f : frames) co_await write_h2_frame(peer, f);
  }(*peer));
  // Returns only after the stream's update, the last of the peer's frames, so the other two have
  // been handled as well.
  run(client->send(1, bytes));
  // The DATA frame that arrived meanwhile was answered and queued.
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(0, 1));
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(3, 1));
  Bytes received;
  // 70000 - 49152 = 20848 bytes remain: one full chunk and 4464. They come after the two window
  // updates because the client answered the DATA frame while it was still waiting.
  for (const std::size_t expected : {16384u, 4464u}) {
    const auto f = peer_reads();
    EXPECT_EQ(f.payload.size(), expected);
    append(received, f.payload);
  }
  EXPECT_TRUE(std::equal(received.begin(), received.end(), bytes.begin() + 3 * 16384));
  EXPECT_EQ(client->take_payload(3), (Bytes{9}));
  EXPECT_EQ(client->stream_send_window(1), 65535 + 20000 - 70000);
}

TEST_F(Http2ClientTest, FatalFrames) {
  // Nobody called expect_reset() for stream 3, so this reset is fatal. The frame is consumed all
  // the same, and the next pump meets the PING.
  peer_sends(H2Frame{tools::phone::http2::kRstStream, 0, 3, {0, 0, 0, 8}});
  const auto reset = pump_error();
  EXPECT_EQ(reset.display(), "stream reset");
  ASSERT_NE(reset.wrapped<Http2Error>(), nullptr);
  EXPECT_EQ(reset.wrapped<Http2Error>()->kind(), Http2Error::Kind::HttpStreamReset);

  // A parse error leaves the frame in place: every later pump fails the same way.
  peer_sends(H2Frame{tools::phone::http2::kPing, 0, 0, Bytes(8, 0)});
  EXPECT_EQ(pump_error().display(), "unknown http frame type: 6");
  EXPECT_EQ(pump_error().display(), "unknown http frame type: 6");
}

TEST_F(Http2ClientTest, ExpectedResetIsNotAnError) {
  client->expect_reset(5);
  peer_sends(H2Frame{tools::phone::http2::kRstStream, 0, 5, {0, 0, 0, 0}});
  pump();
  peer_sends(H2Frame{tools::phone::http2::kRstStream, 0, 5, {0, 0, 0, 0}});
  EXPECT_EQ(pump_error().display(), "stream reset");  // only once
}

TEST_F(Http2ClientTest, PeerClosing) {
  // The closed end shows up in the client as a read of 0 bytes.
  peer->close();
  const auto e = pump_error();
  EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse);
  EXPECT_EQ(e.text(), "HTTP/2 connection closed by peer");
}

TEST_F(Http2ClientTest, GoAwayCarriesItsDebugText) {
  // A GOAWAY payload starts with eight bytes for the last stream id and the error code; the debug
  // text follows them.
  H2Frame goaway{tools::phone::http2::kGoAway, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
  append(goaway.payload, as_bytes("bye"));
  peer_sends(goaway);
  EXPECT_EQ(pump_error().display(), "go away packet received: bye");
}

TEST(Http2ClientLimits, UnreadStreamCannotGrowWithoutBound) {
  asio::io_context io;
  auto [a, b] = make_pipe_pair(io.get_executor());
  // Each frame counts 16384 + 64 = 16448 bytes. Six make 98688 and fit under 100000; the seventh
  // would make 115136 and fails.
  Http2Client client(std::move(a), Http2Limits{100000});
  auto flood = [](ReadWrite& peer) -> asio::awaitable<void> {
    const H2Frame frame{tools::phone::http2::kData, 0, 5, Bytes(16384, 1)};
    for (int i = 0; i < 7; ++i) co_await write_h2_frame(peer, frame);
  };
  asio::co_spawn(io, flood(*b), asio::detached);
  // Reads the window updates away, so that the pumps cannot stall on a full pipe.
  auto drain = [](ReadWrite& peer) -> asio::awaitable<void> {
    for (;;) co_await read_h2_frame(peer);
  };
  asio::co_spawn(io, drain(*b), asio::detached);
  std::string failure;
  auto pumps = [&]() -> asio::awaitable<void> {
    try {
      for (int i = 0; i < 7; ++i) co_await client.pump();
    } catch (const PelorusError& e) {
      failure = e.text();
    }
  };
  pelorus::testing::run(io, pumps());
  EXPECT_EQ(failure, "HTTP/2 receive queues hold more than 100000 unread bytes");
  b->close();  // ends the helpers before the streams go
  io.restart();
  io.poll();
}

// Frames that cost no bytes still cost memory: streams and empty payloads are bounded too.
TEST(Http2ClientLimits, StreamsAndEmptyFramesAreBounded) {
  const struct {
    const char* name;
    std::function<H2Frame(std::uint32_t)> frame;
    const char* failure;
  } cases[] = {
      {"window updates on fresh streams",
       [](std::uint32_t i) { return tools::phone::http2::window_update_frame(2 * i + 1, 1); },
       "HTTP/2 peer used more than 8 streams"},
      {"data on fresh streams",
       [](std::uint32_t i) {
         // Eight empty payloads count 512 bytes, below the 640 allowed, so the ninth stream hits
         // the stream limit first.
         return H2Frame{tools::phone::http2::kData, 0, 2 * i + 1, {}};
       },
       "HTTP/2 peer used more than 8 streams"},
      {"empty data on one stream",
       [](std::uint32_t) {
         // Ten entries of 64 bytes fill the 640 exactly and are accepted; the eleventh fails.
         return H2Frame{tools::phone::http2::kData, 0, 1, {}};
       },
       "HTTP/2 receive queues hold more than 640 unread bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto [a, b] = make_pipe_pair(io.get_executor());
    // Both limits are small enough for 20 frames to pass them: 640 bytes and 8 streams.
    Http2Client client(std::move(a), Http2Limits{10 * kQueueEntryCost, 8});
    Bytes frames;
    for (std::uint32_t i = 0; i < 20; ++i) append(frames, tools::phone::http2::h2_bytes(c.frame(i)));
    std::string failure;
    // b is a structured binding, which a lambda cannot portably capture by a plain [&] before
    // C++20, hence the named capture.
    auto pumps = [&, &b = b]() -> asio::awaitable<void> {
      // The client answers none of these frames, so a single coroutine can write them all first
      // and then pump with nobody reading.
      co_await write_all_flush(*b, frames);
      try {
        for (int i = 0; i < 20; ++i) co_await client.pump();
      } catch (const PelorusError& e) {
        failure = e.text();
      }
    };
    pelorus::testing::run(io, pumps());
    EXPECT_EQ(failure, c.failure);
  }
}

// A cancelled pump that was waiting for bytes loses nothing.
TEST_F(Http2ClientTest, CancelledReadLosesNoFrame) {
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool done = false;
  spawn_cancellable_pump(cancel, outcome, done);
  ASSERT_FALSE(done);
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(done);
  EXPECT_TRUE(outcome != nullptr);

  // Half a frame, then a cancellation, then the rest.
  const Bytes frame = tools::phone::http2::h2_bytes(H2Frame{tools::phone::http2::kData, 0, 1, {5, 6, 7}});
  // Five bytes end inside the 9-byte frame header, so the client cannot even know the length yet.
  run(write_all_flush(*peer, ByteView(frame).first(5)));
  spawn_cancellable_pump(cancel, outcome, done);
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_TRUE(done);
  // The new pump must join these bytes to the five that the cancelled one left in the client's
  // buffer; otherwise it would read a header from the middle of the frame.
  run(write_all_flush(*peer, ByteView(frame).subspan(5)));
  pump();
  EXPECT_EQ(client->take_payload(1), (Bytes{5, 6, 7}));
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(0, 3));
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(1, 3));
}

class Http2ClientTinyPipeTest : public Http2ClientTest {
 protected:
  // 16 bytes hold one 13-byte window update but not two, so a reply to data blocks until the peer
  // reads.
  Http2ClientTinyPipeTest() : Http2ClientTest(16) {}
};

// A cancellation that lands while the window updates are being written lets them
// finish whole, so the connection stays usable.
TEST_F(Http2ClientTinyPipeTest, CancelledControlWriteCompletesWhole) {
  peer_sends(H2Frame{tools::phone::http2::kData, 0, 1, {1}});
  asio::cancellation_signal cancel;
  std::exception_ptr outcome;
  bool done = false;
  spawn_cancellable_pump(cancel, outcome, done);
  ASSERT_FALSE(done);  // 26 bytes of window updates do not fit the 16-byte pipe
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  // Reading makes room in the pipe, which lets the detached writer go on with the rest after the
  // cancellation.
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(0, 1));
  EXPECT_EQ(peer_reads(), tools::phone::http2::window_update_frame(1, 1));
  io.poll();
  ASSERT_TRUE(done);
  EXPECT_TRUE(outcome != nullptr);  // the cancellation is still reported
  // The payload was queued before the write began, so the cancelled pump still delivered it.
  EXPECT_EQ(client->take_payload(1), (Bytes{1}));
  peer_sends(H2Frame{tools::phone::http2::kData, 0, 1, {2}});
  // The peer must read while the pump runs, since the pump waits until both replies are written.
  spawn([](ReadWrite& peer) -> asio::awaitable<void> {
    co_await read_h2_frame(peer);
    co_await read_h2_frame(peer);
  }(*peer));
  pump();
  EXPECT_EQ(client->take_payload(1), (Bytes{2}));
}

}  // namespace
}  // namespace pelorus::http2
