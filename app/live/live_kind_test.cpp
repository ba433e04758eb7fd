#include "live/live_kind.hpp"

#include <gtest/gtest.h>

namespace valtric::live {
namespace {

std::array<std::uint8_t, headerSize> header(std::uint8_t kind, std::size_t length) { return frameHeader(kind, length); }

TEST(LiveFrame, HeaderIsKindAndThreeByteBigEndianLength) {
  EXPECT_EQ(header(3, 0x012345), (std::array<std::uint8_t, 4>{3, 0x01, 0x23, 0x45}));
  Bytes payload{'h', 'i'};
  EXPECT_EQ(packet(6, payload), (Bytes{6, 0, 0, 2, 'h', 'i'}));
  auto checked = checkHeader(header(1, maxFrameLength), true);
  EXPECT_FALSE(checked) << "over the video limit";
}

TEST(LiveFrame, ReceivedHeadersAreCheckedByKindPipeAndLength) {
  struct Case {
    std::uint8_t kind;
    std::size_t length;
    bool picturePipe;
    bool accepted;
    const char* what;
  };
  const Case cases[] = {
      {3, 8192, false, true, "status at its limit"},
      {3, 8193, false, false, "status over its limit"},
      {3, 0, false, true, "empty status"},
      {2, 65536, false, true, "audio at its limit"},
      {2, 65537, false, false, "audio over its limit"},
      {2, 100, true, false, "audio on the picture pipe"},
      {0, 100, false, false, "key frame on the control pipe"},
      {0, 4194304, true, true, "key frame at its limit"},
      {0, 4194305, true, false, "key frame over its limit"},
      {1, 0, true, false, "empty video"},
      {0, 0, true, false, "empty key frame"},
      {4, 0, false, true, "empty key frame request"},
      {4, 1, false, false, "key frame request with a payload"},
      {5, 8192, false, true, "end with text"},
      {5, 8193, false, false, "end over its limit"},
      {6, 4132, false, true, "answer at its limit"},
      {6, 4133, false, false, "answer over its limit"},
      {254, 8, false, true, "ping on control"},
      {254, 8, true, true, "ping on pictures"},
      {255, 8, true, true, "pong on pictures"},
      {254, 7, false, false, "short ping"},
      {255, 9, true, false, "long pong"},
      {7, 0, false, false, "kind 7"},
      {253, 1, true, false, "kind 253"},
  };
  for (const auto& c : cases) {
    auto checked = checkHeader(header(c.kind, c.length), c.picturePipe);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.what;
    if (checked) {
      EXPECT_EQ(checked->kind, c.kind) << c.what;
      EXPECT_EQ(checked->length, c.length) << c.what;
    }
  }
}

TEST(LiveFrame, KindsAndSendLimits) {
  EXPECT_EQ(liveKindFrom(6), LiveKind::answer);
  EXPECT_FALSE(liveKindFrom(7));
  EXPECT_FALSE(liveKindFrom(pingKind));
  EXPECT_EQ(sendLimit(LiveKind::end), 0u);
  EXPECT_EQ(sendLimit(LiveKind::status), 8192u);
}

TEST(LiveFrame, HelloCarriesModeAndSession) {
  SessionId id;
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
  auto bytes = helloBytes(rejoinPicture, id);
  EXPECT_EQ(bytes[0], 4);
  EXPECT_EQ(bytes[16], 0xAF);
  auto hello = readHello(bytes);
  EXPECT_EQ(hello.mode, rejoinPicture);
  EXPECT_EQ(hello.session, id);
}

}  // namespace
}  // namespace valtric::live
