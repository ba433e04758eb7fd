/*
 * Checks the frame parser and serializers against hand-written bytes and against frames built by
 * the phone-side h2_wire helpers. The parsing tests cover incomplete buffers, accepted kinds,
 * refused kinds and the size limit; the serializing test compares exact hex. Refusals are caught
 * with error_of, which lets a test look at the message, the kind and the numeric code of one
 * error.
 */
#include "http2/frame.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/bytes.hpp"
#include "core/pelorus_error.hpp"
#include "tests/support/pelorus/expect_error.hpp"
#include "tools/phone/http2/h2_wire.hpp"
#include "http2/http2_error.hpp"

namespace pelorus::http2 {
namespace {

using pelorus::testing::error_of;
using tools::phone::http2::h2_bytes;
using tools::phone::http2::H2Frame;

TEST(Http2FrameParse, WaitsForWholeFrames) {
  const Bytes eight(8, 0);
  EXPECT_FALSE(parse_frame(eight).has_value());
  // Nine header bytes and ten of payload, less the last one: the header is readable, but the
  // parser must still ask for more.
  Bytes partial = h2_bytes(H2Frame{0x0, 0, 1, Bytes(10, 7)});
  partial.pop_back();
  EXPECT_FALSE(parse_frame(partial).has_value());
  const Bytes frame = h2_bytes(H2Frame{0x0, 0x1, 3, {1, 2}});
  // Two identical frames back to back show that only the first is consumed: nine header bytes plus
  // two of payload make the size 11, which is where the second frame starts.
  Bytes two = frame;
  append(two, frame);
  const auto parsed = parse_frame(two);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->size, 11u);
  const auto& data = std::get<DataIn>(parsed->frame);
  EXPECT_EQ(data.stream, 3u);
  EXPECT_EQ(data.payload, (Bytes{1, 2}));
  EXPECT_TRUE(data.end_stream);
}

TEST(Http2FrameParse, ReadsTheKindsItKnows) {
  auto settings = parse_frame(h2_bytes(tools::phone::http2::settings_frame({{3, 100}, {4, 1048576}}, 0)));
  ASSERT_TRUE(settings);
  const auto& s = std::get<SettingsIn>(settings->frame);
  EXPECT_EQ(s.settings,
            (std::vector<Setting>{Setting::max_concurrent_streams(100), Setting::initial_window_size(1048576)}));

  H2Frame odd = tools::phone::http2::settings_frame({{4, 1}, {3, 2}}, 0);
  odd.payload.push_back(0xFF);  // 13 bytes: the last one is ignored
  EXPECT_EQ(std::get<SettingsIn>(parse_frame(h2_bytes(odd))->frame).settings.size(), 2u);
  // A SETTINGS frame with the ACK flag and no payload is accepted and yields no settings.
  EXPECT_TRUE(std::get<SettingsIn>(parse_frame(h2_bytes(H2Frame{0x4, 0x1, 0, {}}))->frame).settings.empty());

  const auto update =
      std::get<WindowUpdateIn>(parse_frame(h2_bytes(tools::phone::http2::window_update_frame(5, 0x80000001)))->frame);
  EXPECT_EQ(update.increment, 0x80000001u);  // all 32 bits
  EXPECT_EQ(update.stream, 5u);

  // The two payload bytes are not kept: a parsed HEADERS frame carries its stream identifier
  // alone.
  EXPECT_EQ(std::get<HeadersIn>(parse_frame(h2_bytes(H2Frame{0x1, 0x4, 0x80000003, {9, 9}}))->frame).stream,
            0x80000003u);
  EXPECT_EQ(std::get<RstStreamIn>(parse_frame(h2_bytes(H2Frame{0x3, 0, 3, {0, 0, 0, 8}}))->frame).stream, 3u);
}

TEST(Http2FrameParse, RefusesWhatTheClientDoesNotSpeak) {
  // The GOAWAY rows sit on both sides of the eight-byte boundary: eight bytes leave empty text,
  // four give the placeholder. In the text row 0xFF is not valid UTF-8 and comes out as U+FFFD,
  // the bytes EF BF BD. The expected literal is split before "e" because a hex escape would
  // otherwise take that letter as another digit.
  const struct {
    const char* name;
    H2Frame frame;
    const char* display;
  } cases[] = {
      {"priority", {0x2, 0, 1, Bytes(5, 0)}, "unknown http frame type: 2"},
      {"push promise", {0x5, 0, 1, Bytes(4, 0)}, "unknown http frame type: 5"},
      {"ping", {0x6, 0, 0, Bytes(8, 0)}, "unknown http frame type: 6"},
      {"continuation", {0x9, 0, 1, {}}, "unknown http frame type: 9"},
      {"unknown", {0xFA, 0, 1, {}}, "unknown http frame type: 250"},
      {"setting 1", tools::phone::http2::settings_frame({{1, 4096}}), "unknown http setting type: 1"},
      {"goaway with 8 bytes", {0x7, 0, 0, Bytes(8, 0)}, "go away packet received: "},
      {"goaway with 4 bytes", {0x7, 0, 0, Bytes(4, 0)}, "go away packet received: <MISSING>"},
      {"goaway with text",
       {0x7, 0, 0, {0, 0, 0, 1, 0, 0, 0, 2, 'b', 'y', 0xFF, 'e'}},
       "go away packet received: by\xEF\xBF\xBD"
       "e"},
      {"window update of 5 bytes",
       {0x8, 0, 0, Bytes(5, 0)},
       "unexpected response from device: HTTP/2 window update frame body was not 4 bytes"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since every row shares the same expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { parse_frame(h2_bytes(c.frame)); }).display(), c.display);
  }
  // One refusal is examined in depth, to show that the original Http2Error can still be reached
  // inside the library-wide error.
  const auto e = error_of([] { parse_frame(h2_bytes(H2Frame{0x6, 0, 0, Bytes(8, 0)})); });
  ASSERT_NE(e.wrapped<Http2Error>(), nullptr);
  EXPECT_EQ(e.wrapped<Http2Error>()->kind(), Http2Error::Kind::UnknownFrame);
  EXPECT_EQ(e.debug(), "Xpc(UnknownFrame(6))");
  // The HTTP/2 kinds and the XPC format's share one numbering in the Xpc variant.
  EXPECT_EQ(e.sub_code(), 1u);
  EXPECT_EQ(to_pelorus_error(Http2Error::http_go_away("x")).sub_code(), 10u);
}

TEST(Http2FrameParse, RefusesOversizedFramesFromTheHeaderAlone) {
  // The header announces 16 MiB; nothing is waited for or allocated.
  const Bytes header = {0xFF, 0xFF, 0xFF, 0x0, 0, 0, 0, 0, 1};
  // Nine bytes are the whole input. Had the parser checked for completeness first, it would return
  // nothing here and error_of would have no error to report.
  const auto e = error_of([&] { parse_frame(header); });
  EXPECT_EQ(e.kind(), PelorusError::Kind::UnexpectedResponse);
  EXPECT_NE(e.display().find("16777215"), std::string::npos);
  // The limit is inclusive: a payload of exactly 16384 bytes parses.
  EXPECT_NO_THROW(parse_frame(h2_bytes(H2Frame{0x0, 0, 1, Bytes(kMaxFrameSize, 1)})));
}

// The expected strings are split at the header. In the first, 00000c is the length 12, two
// settings of six bytes each, followed by type 04, the flags and a four-byte stream.
TEST(Http2FrameSerialize, WritesTheRfcLayout) {
  EXPECT_EQ(to_hex(serialize(
                SettingsFrame{{Setting::max_concurrent_streams(100), Setting::initial_window_size(1048576)}, 0, 0})),
            "00000c040000000000"
            "000300000064"
            "000400100000");
  // With no settings the frame is a bare header, here carrying flag 1, the acknowledgement.
  EXPECT_EQ(to_hex(serialize(SettingsFrame{{}, 0, 1})), "000000040100000000");
  // 983041 is 0x000f0001, so each half of the increment has to land in its proper place.
  EXPECT_EQ(to_hex(serialize(WindowUpdateFrame{983041, 0})),
            "000004080000000000"
            "000f0001");
  EXPECT_EQ(to_hex(serialize(HeadersFrame{3})), "000000010400000003");
  const Bytes payload = {0xAA, 0xBB};
  EXPECT_EQ(to_hex(serialize(DataFrame{1, payload, false})), "000002000000000001aabb");
  // An empty DATA frame can still end a stream, as the flag does not depend on having a payload.
  EXPECT_EQ(to_hex(serialize(DataFrame{1, {}, true})), "000000000100000001");
}

}  // namespace
}  // namespace pelorus::http2
