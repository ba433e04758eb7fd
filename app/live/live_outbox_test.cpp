/*
 * Checks the outbox's limits, drop rules and pump scheduling for both roles. Time is passed in as
 * plain numbers, so staleness is tested without waiting. The fixtures call `accept` first because
 * a new outbox refuses frames, and the `drain` helper plays the pump by calling `next` until no
 * packet comes, adding up what each turn reports.
 */
#include "live/live_outbox.hpp"

#include <gtest/gtest.h>

namespace valtric::live {
namespace {

Bytes payload(std::size_t size, std::uint8_t fill = 0) { return Bytes(size, fill); }

struct Drained {
  std::vector<std::pair<LiveKind, std::size_t>> sent;
  std::size_t lost = 0;
  bool askedKey = false;
};

// Runs pumps until the outbox is dry, as the link does when each send completes.
Drained drain(LiveOutbox& box, double now) {
  Drained out;
  for (;;) {
    auto turn = box.next(now);
    out.lost += turn.lost;
    // `next` reports a key request in one turn and then clears it, so it has to be remembered
    // across turns.
    out.askedKey = out.askedKey || turn.askKey;
    if (!turn.packet) return out;
    out.sent.emplace_back(turn.packet->kind, turn.packet->data.size());
  }
}

class ControlOutbox : public ::testing::Test {
 protected:
  void SetUp() override { box.accept(); }
  LiveOutbox box{LiveOutbox::Role::control};
};

TEST_F(ControlOutbox, RefusesUntilAcceptingAndAfterReset) {
  // Unlike the fixture's `box`, this one never had `accept` called, so the offer is refused and
  // nothing is queued.
  LiveOutbox fresh{LiveOutbox::Role::control};
  EXPECT_FALSE(fresh.offer(LiveKind::status, payload(3), 0));
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_TRUE(box.offer(LiveKind::status, payload(3), 0)) << "first frame schedules a pump";
  EXPECT_FALSE(box.offer(LiveKind::status, payload(3), 0)) << "a pump is already scheduled";
  box.reset();
  EXPECT_EQ(box.size(), 0u);
  EXPECT_FALSE(box.offer(LiveKind::status, payload(3), 0));
  box.accept();
  EXPECT_TRUE(box.offer(LiveKind::status, payload(3), 0)) << "reset clears the scheduled flag";
}

TEST_F(ControlOutbox, NineteenthStatusDisplacesTheOldestUncounted) {
  // Each payload carries its index, so the first byte of the front packet tells which frame was
  // displaced.
  for (std::uint8_t i = 0; i < 19; ++i) box.offer(LiveKind::status, payload(1, i), 0);
  EXPECT_EQ(box.size(), 18u);
  auto first = box.next(0);
  ASSERT_TRUE(first.packet);
  EXPECT_EQ(first.packet->data[0], 1) << "frame 0 went";
  EXPECT_EQ(first.lost, 0u);
}

TEST_F(ControlOutbox, FullQueueDropsTheOldestAudioFirstElseTheNewAudio) {
  box.offer(LiveKind::audio, payload(10, 1), 0);
  for (int i = 0; i < 16; ++i) box.offer(LiveKind::status, payload(10), 0);
  // One audio, 16 statuses and this answer make 18 packets but just 4,170 bytes, so it is the
  // packet limit that the next offer meets.
  box.offer(LiveKind::answer, payload(4000), 0);
  ASSERT_EQ(box.size(), 18u);
  box.offer(LiveKind::audio, payload(1000, 2), 0);
  auto drained = drain(box, 0);
  EXPECT_EQ(drained.lost, 1u);
  EXPECT_EQ(drained.sent.size(), 18u);
  EXPECT_EQ(drained.sent.back(), std::pair(LiveKind::audio, std::size_t{1000})) << "the new audio got in";
  EXPECT_NE(drained.sent.front().first, LiveKind::audio) << "the old audio went";

  for (int i = 0; i < 12; ++i) box.offer(LiveKind::status, payload(10), 0);
  // These 16 packets hold 12 × 10 + 4 × 4,000 = 16,120 bytes. Another 1,000 makes 17,120, so here
  // the byte limit is hit while the count is still below 18.
  for (int i = 0; i < 4; ++i) box.offer(LiveKind::answer, payload(4000), 0);
  box.offer(LiveKind::audio, payload(1000), 0);  // over 16,384 bytes with no audio to give way
  drained = drain(box, 0);
  EXPECT_EQ(drained.lost, 1u) << "the new audio was dropped";
  EXPECT_EQ(drained.sent.size(), 16u);
}

TEST_F(ControlOutbox, ByteRuleAppliesOnlyWithAnotherPacketQueued) {
  // The queue is empty, so the byte limit does not apply. Below, the 5-byte status is already
  // waiting, and the same audio frame is refused and counted.
  EXPECT_TRUE(box.offer(LiveKind::audio, payload(20000), 0));
  EXPECT_EQ(drain(box, 0).sent.size(), 1u);
  box.offer(LiveKind::status, payload(5), 0);
  box.offer(LiveKind::audio, payload(20000), 0);
  auto drained = drain(box, 0);
  EXPECT_EQ(drained.sent, (std::vector<std::pair<LiveKind, std::size_t>>{{LiveKind::status, 5}}));
  EXPECT_EQ(drained.lost, 1u);
}

TEST_F(ControlOutbox, OnlyStaleAudioIsDropped) {
  box.offer(LiveKind::status, payload(1), 10.0);
  box.offer(LiveKind::audio, payload(2), 10.1);
  box.offer(LiveKind::audio, payload(3), 10.2);
  // The limit is 0.25 s, so the first audio frame goes and the second stays; the status is older
  // than both but is not audio.
  auto drained = drain(box, 10.4);  // status 0.4 s old, audio 0.3 and 0.2 s old
  EXPECT_EQ(drained.sent, (std::vector<std::pair<LiveKind, std::size_t>>{{LiveKind::status, 1}, {LiveKind::audio, 3}}));
  EXPECT_EQ(drained.lost, 1u);
}

class PictureOutbox : public ::testing::Test {
 protected:
  void SetUp() override { box.accept(); }
  LiveOutbox box{LiveOutbox::Role::pictures};
};

TEST_F(PictureOutbox, KeyFrameReplacesWaitingVideoWithoutAskingForAKey) {
  box.offer(LiveKind::video, payload(10), 0);
  box.offer(LiveKind::video, payload(10), 0);
  box.offer(LiveKind::keyframe, payload(20), 0);
  auto drained = drain(box, 0);
  EXPECT_EQ(drained.sent, (std::vector<std::pair<LiveKind, std::size_t>>{{LiveKind::keyframe, 20}}));
  // The two waiting videos count as lost even though the key frame supersedes them.
  EXPECT_EQ(drained.lost, 2u);
  EXPECT_FALSE(drained.askedKey);
}

TEST_F(PictureOutbox, OverflowingVideoAsksForAKeyAndRefusesVideoUntilOne) {
  for (int i = 0; i < 5; ++i) box.offer(LiveKind::video, payload(10), 0);
  EXPECT_EQ(box.size(), 5u);
  // The sixth video finds five waiting, which is over the limit: all five are dropped and it is
  // not queued either.
  box.offer(LiveKind::video, payload(10), 0);
  EXPECT_EQ(box.size(), 0u);
  box.offer(LiveKind::video, payload(10), 0);
  auto drained = drain(box, 0);
  EXPECT_TRUE(drained.sent.empty());
  // Five waiting videos, the sixth that overflowed and the seventh refused for want of a key
  // frame.
  EXPECT_EQ(drained.lost, 7u);
  EXPECT_TRUE(drained.askedKey);
  EXPECT_FALSE(box.next(0).askKey) << "asked once";
  box.offer(LiveKind::keyframe, payload(10), 0);
  // Accepted again, because the key frame before it cleared the refusal.
  box.offer(LiveKind::video, payload(10), 0);
  EXPECT_EQ(drain(box, 0).sent.size(), 2u);
}

TEST_F(PictureOutbox, ADroppedPictureSchedulesAPumpThatReportsIt) {
  for (int i = 0; i < 6; ++i) box.offer(LiveKind::video, payload(10), 0);
  // Draining to the end also clears the scheduled flag, which the next offer relies on to return
  // true.
  EXPECT_TRUE(drain(box, 0).askedKey);
  // Idle again, with video refused until a key frame: each refusal is reported by a pump of its own.
  EXPECT_TRUE(box.offer(LiveKind::video, payload(10), 0));
  EXPECT_FALSE(box.offer(LiveKind::video, payload(10), 0)) << "one pump at a time";
  auto turn = box.next(0);
  EXPECT_FALSE(turn.packet);
  // Both refused videos are reported in one turn, though no packet comes with it.
  EXPECT_EQ(turn.lost, 2u);
}

TEST_F(PictureOutbox, VideoOverTheByteLimitEmptiesTheQueue) {
  box.offer(LiveKind::keyframe, payload(LiveOutbox::pictureBytes - 10), 0);
  // The sum is 4,194,294 + 11 = 4,194,305 bytes, one over the limit, so the waiting key frame is
  // lost along with this video.
  box.offer(LiveKind::video, payload(11), 0);
  auto drained = drain(box, 0);
  EXPECT_TRUE(drained.sent.empty());
  EXPECT_EQ(drained.lost, 2u);
  EXPECT_TRUE(drained.askedKey);
}

TEST_F(PictureOutbox, StaleOldestPictureDropsThemAll) {
  box.offer(LiveKind::keyframe, payload(10), 10.0);
  box.offer(LiveKind::video, payload(10), 10.2);
  // The key frame is 0.3 s old and stale. The video is just 0.1 s old, yet it goes as well.
  auto drained = drain(box, 10.3);
  EXPECT_TRUE(drained.sent.empty());
  EXPECT_EQ(drained.lost, 2u);
  EXPECT_TRUE(drained.askedKey);
}

TEST_F(PictureOutbox, LostSurvivesResetUntilTheNextTurn) {
  for (int i = 0; i < 6; ++i) box.offer(LiveKind::video, payload(10), 0);
  // `reset` clears the key request and the scheduled flag but leaves the count: five queued videos
  // plus the one that overflowed.
  box.reset();
  box.accept();
  auto turn = box.next(0);
  EXPECT_EQ(turn.lost, 6u);
  EXPECT_FALSE(turn.askKey) << "reset forgets the key request";
}

}  // namespace
}  // namespace valtric::live
