#include "live/voice_freshness.hpp"

#include <gtest/gtest.h>

namespace valtric::live {
namespace {

TEST(VoiceFreshness, FreshGateIsClosedUntilBothMediaArriveAndCannotResume) {
  VoiceFreshness gate;
  EXPECT_FALSE(gate.canSend(10.0));
  gate.heard(10.0);
  EXPECT_FALSE(gate.canSend(10.0));
  EXPECT_FALSE(gate.resume(10.0));
  gate.displayed(10.0);
  EXPECT_EQ(gate.ticket(10.0), 0);
}

TEST(VoiceFreshness, TicketNeedsAudioWithinPoint65AndPictureWithinFourSeconds) {
  struct Case {
    double audio, video, now;
    bool open;
  };
  const Case cases[] = {
      {10.0, 9.0, 10.5, true},   {10.0, 9.0, 10.7, false},  // audio too old
      {10.0, 9.0, 9.9, false},                              // audio in the future
      {10.0, 9.0, 10.649, true}, {10.0, 9.0, 10.66, false},
      {10.0, 6.1, 10.0, true},   {10.0, 6.0, 10.0, false},  // picture exactly 4 s old
      {10.0, 10.2, 10.1, false},                            // picture in the future
  };
  for (const auto& c : cases) {
    VoiceFreshness gate;
    gate.heard(c.audio);
    gate.displayed(c.video);
    EXPECT_EQ(gate.canSend(c.now), c.open) << c.audio << " " << c.video << " " << c.now;
  }
}

TEST(VoiceFreshness, AudioRunsBreakOnGapsAbovePoint3) {
  VoiceFreshness gate;
  gate.pause();
  gate.heard(10.0);
  gate.heard(10.25);  // run continues from 10.0
  gate.displayed(10.25);
  EXPECT_TRUE(gate.resume(10.3));

  gate.pause();
  gate.heard(10.0);
  gate.heard(10.25);
  gate.heard(10.6);  // gap 0.35: a new run starts at 10.6
  gate.heard(10.7);
  gate.displayed(10.7);
  EXPECT_FALSE(gate.resume(10.75));  // run is 0.1 s long
  gate.heard(10.8);
  EXPECT_TRUE(gate.resume(10.85));
}

TEST(VoiceFreshness, PauseHoldsTheGateAndMovesTheEpoch) {
  VoiceFreshness gate;
  gate.heard(10.0);
  gate.displayed(10.0);
  auto before = gate.ticket(10.1);
  ASSERT_TRUE(before);
  gate.pause();
  gate.heard(10.2);
  gate.displayed(10.2);
  EXPECT_FALSE(gate.ticket(10.2)) << "held until resumed";
  for (double t = 10.25; t <= 10.45; t += 0.05) gate.heard(t);
  ASSERT_TRUE(gate.resume(10.45));
  auto after = gate.ticket(10.45);
  ASSERT_TRUE(after);
  EXPECT_NE(*before, *after);
}

TEST(VoiceFreshness, ResumeNeedsAPointTwoRunAndFreshMedia) {
  struct Case {
    double runStart, lastAudio, picture, now;
    bool resumes;
  };
  const Case cases[] = {
      // run start, last audio, picture, now
      {10.0, 10.15, 10.0, 10.15, false},  // a run of 0.15 s
      {10.0, 10.21, 10.0, 10.21, true},   // the same run a little later
      {10.0, 10.3, 10.0, 10.61, false},   // audio over 0.3 s old
      {10.0, 10.3, 9.29, 10.3, false},    // picture over 1.0 s old
      {10.0, 10.3, 9.31, 10.3, true},     // picture just under 1.0 s old
      {10.0, 10.3, 10.0, 10.2, false},    // audio in the future
  };
  for (const auto& c : cases) {
    VoiceFreshness gate;
    gate.pause();
    for (double t = c.runStart; t < c.lastAudio; t += 0.05) gate.heard(t);
    gate.heard(c.lastAudio);
    gate.displayed(c.picture);
    EXPECT_EQ(gate.resume(c.now), c.resumes) << c.lastAudio << " " << c.picture << " " << c.now;
    EXPECT_EQ(gate.canSend(c.now), c.resumes && c.now - c.lastAudio < 0.65);
  }
}

TEST(VoiceFreshness, PauseForgetsMediaSoResumeWaitsForNewMedia) {
  VoiceFreshness gate;
  for (double t = 10.0; t <= 10.5; t += 0.05) gate.heard(t);
  gate.displayed(10.5);
  gate.pause();
  EXPECT_FALSE(gate.resume(10.5));
}

}  // namespace
}  // namespace valtric::live
