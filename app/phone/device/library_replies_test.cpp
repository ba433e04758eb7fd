#include "phone/device/library_replies.hpp"

#include <gtest/gtest.h>

#include "brindle_device.h"
#include "phone/device/device_session.hpp"

namespace valtric::phone::device {
namespace {

using Kind = DeviceSession::LibraryFailure::Kind;

TEST(LibraryReplies, AReplyIsItsObjectOrItsFailure) {
  EXPECT_EQ(readReply(R"({"ok":true,"ms":3})")["ms"], 3);
  struct Case {
    const char* text;
    Kind kind;
    const char* message;
  };
  const Case cases[] = {
      {R"({"ok":false,"error":"tap: gone"})", Kind::message, "tap: gone"},
      {R"({"ok":false,"invalid":true,"error":"bad arguments"})", Kind::invalid, "bad arguments"},
      {R"({"ok":false})", Kind::message, "failed"},
      {R"({"ok":"true","error":7})", Kind::message, "failed"},
      {"not json", Kind::message, "unreadable answer"},
      {R"(["ok",true])", Kind::message, "unreadable answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      readReply(c.text);
      ADD_FAILURE() << "no failure";
    } catch (const DeviceSession::LibraryFailure& f) {
      EXPECT_EQ(f.kind(), c.kind);
      EXPECT_EQ(f.text(), c.message);
    }
  }
}

TEST(LibraryReplies, StoppedAndScreenReplies) {
  EXPECT_TRUE(stoppedReply((std::string(R"({"ok":false,"error":")") + BR_STOPPED + R"( by the app"})").c_str()));
  EXPECT_FALSE(stoppedReply(R"({"ok":false,"error":"timed out"})"));
  EXPECT_FALSE(stoppedReply("{"));
  EXPECT_EQ(screenSize(R"({"ok":true,"width":1179,"height":2556})"), (video::PixelSize{1179, 2556}));
  EXPECT_FALSE(screenSize(R"({"ok":true,"width":1179})"));
  EXPECT_FALSE(screenSize(R"({"ok":true,"width":1179.5,"height":2556})"));
}

TEST(LibraryReplies, OnlyAStreamThatCouldNotStartFallsBackToAScreenshot) {
  using Failure = DeviceSession::LibraryFailure;
  const auto falls = [](auto failure) { return fallsBackToScreenshot(std::make_exception_ptr(failure)); };
  EXPECT_TRUE(falls(video::FrameError("image")));
  EXPECT_TRUE(falls(Failure::message(std::string(BR_AUDIO_START) + "refused")));
  EXPECT_TRUE(falls(Failure::message(std::string(BR_VIDEO_START) + "refused")));
  EXPECT_FALSE(falls(Failure::message(std::string(BR_VIDEO_START) + BR_NO_ANSWER)));
  EXPECT_FALSE(falls(Failure::invalid(std::string(BR_VIDEO_START) + "refused")));
  EXPECT_FALSE(falls(Failure::message("keyframe: timed out")));
  EXPECT_FALSE(falls(std::runtime_error("video start: refused")));
}

}  // namespace
}  // namespace valtric::phone::device
