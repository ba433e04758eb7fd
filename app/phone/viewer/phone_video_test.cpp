/*
 * Tests the feed with its real thread, a scripted phone library and a loop whose time moves only
 * when a test runs it. WatchScript blocks the feed's read until the test hands over a step, and
 * deliver() comes back only after the feed has answered, so the two threads take turns. Pictures,
 * pauses and failures are recorded by the fixture, and posted work shows up there only once the
 * loop has run.
 */
#include "phone/viewer/phone_video.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "base/bytes.hpp"
#include "base/run_loop.hpp"
#include "base/virtual_run_loop.hpp"
#include "tests/support/phone/hevc_clips.hpp"
#include "tests/support/phone/pictures.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::viewer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScriptedLibrary;

const base::Bytes kDelimiterOnly{0, 0, 0, 1, 0x46, 0x01, 0x50};  // an access unit with no picture

// The watch's reads, handed over one at a time by the test: an access unit to deliver (one read
// giving 1) or a result to give without a frame.
class WatchScript {
 public:
  // Without a unit the read gives `result` and calls no frame: 0 lets the feed go on, a negative
  // number ends its live reading.
  struct Step {
    std::optional<base::Bytes> unit;
    std::int32_t result = 1;
  };

  void push(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    changed_.notify_all();
  }
  // Delivers `unit` and waits until the feed has answered it.
  bool deliver(const base::Bytes& unit) {
    std::unique_lock lock(mutex_);
    // Counting the answers from before the step is queued tells this unit's answer from earlier
    // ones. The wait releases the mutex, which read() needs to take the step.
    const std::size_t before = answers_.size();
    steps_.push_back({unit, 1});
    changed_.notify_all();
    changed_.wait(lock, [&] { return answers_.size() > before; });
    return answers_.back();
  }
  // Ends the watch with a failure.
  void fail() { push({std::nullopt, -1}); }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

  std::int32_t read(void* ctx, device::BrApi::Frame frame) {
    std::unique_lock lock(mutex_);
    // A stopped feed stays blocked here until a step comes, which is why the tests push one after
    // stop().
    changed_.wait(lock, [&] { return !steps_.empty(); });
    Step step = std::move(steps_.front());
    steps_.pop_front();
    ++reads_;
    if (!step.unit) return step.result;
    // The frame callback decodes, so it runs without the mutex; push() and reads() stay usable
    // meanwhile.
    lock.unlock();
    const bool answer = frame(ctx, step.unit->data(), step.unit->size());
    lock.lock();
    answers_.push_back(answer);
    changed_.notify_all();
    return step.result;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  std::vector<bool> answers_;
  int reads_ = 0;
};

class PhoneVideoTest : public ::testing::Test {
 protected:
  // The virtual loop must be the main loop before PhoneVideo::make runs, since its default
  // argument asks for base::mainLoop() at the call.
  PhoneVideoTest() : previous(base::useMainLoop(&loop)) {
    units = testing::accessUnits(testing::makeClip({402, 874, 6, 3, ""}));
    library.setRead([this](void* ctx, device::BrApi::Frame frame) { return watch.read(ctx, frame); });
    session = testing::scriptedSession(library);
    session->setPause([](double) {});
    feed = PhoneVideo::make(session);
    // Pauses between stills are recorded instead of waited for.
    feed->setSleep([this](double s) { sleeps.push_back(s); });
    feed->show = [this](const platform::Image& image) { shown.push_back({loop.clock().now(), image}); };
    feed->failed = [this] { ++failures; };
  }
  ~PhoneVideoTest() override {
    if (feed) {
      // Stopping first and then failing the watch frees a read that is still blocked, so the join
      // can return. A test may have let go of the feed already.
      feed->stop();
      watch.fail();
      feed->join();
    }
    feed.reset();
    session.reset();
    base::useMainLoop(previous);
  }

  // Starts the feed on a phone whose screen has this size.
  void start(video::PixelSize screen = {402, 874}) {
    library.script("screen", {R"({"ok":true,"width":)" + std::to_string(screen.width) + R"(,"height":)" +
                              std::to_string(screen.height) + "}"});
    feed->begin();
  }

  // Ends the feed thread and serves what it posted.
  void finish() {
    // Joining first means everything the thread posts is queued before the loop runs; one second
    // is ample for a 50 ms display timer.
    feed->join();
    loop.runFor(1);
  }

  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  ScriptedLibrary library;
  WatchScript watch;
  std::vector<base::Bytes> units;  // key frames at 0 and 3
  std::shared_ptr<device::DeviceSession> session;
  std::shared_ptr<PhoneVideo> feed;
  std::vector<double> sleeps;
  struct Shown {
    double at;
    platform::Image image;
  };
  std::vector<Shown> shown;
  int failures = 0;
};

TEST_F(PhoneVideoTest, ShowsTheNewestPictureAtMostEvery50Milliseconds) {
  start();
  const double start = loop.clock().now();
  EXPECT_TRUE(watch.deliver(units[0]));
  loop.runFor(0.001);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].at, start);
  EXPECT_EQ(shown[0].image.width, 402);
  EXPECT_EQ(shown[0].image.height, 874);
  // Unit 1 starts the timer and unit 2 replaces its picture while it waits. The loop stands at
  // 0.021 s after the first check and at 0.121 s after the second, on either side of the 0.05 s
  // mark.
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(watch.deliver(units[i]));
  loop.runFor(0.02);
  EXPECT_EQ(shown.size(), 1u) << "the next picture waits for its 50 ms";
  loop.runFor(0.1);
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NEAR(shown[1].at - start, 0.05, 1e-9);
  // The newest of the two waiting pictures is shown: decode it alone to compare.
  video::LiveDecoder reference;
  platform::Image expected;
  // Unit 2 is not a key frame, so the reference decoder needs units 0 and 1 before it; only the
  // last image is kept.
  for (int i = 0; i < 3; ++i) expected = reference.decode(units[i]);
  EXPECT_EQ(testing::bgraChecksum(shown[1].image.pixels.get(), 402, 874, shown[1].image.stride),
            testing::bgraChecksum(expected.pixels.get(), 402, 874, expected.stride));
}

TEST_F(PhoneVideoTest, ADecodeErrorRenewsTheDecoderAndAsksForAKeyFrame) {
  ::testing::internal::CaptureStderr();
  start();
  EXPECT_TRUE(watch.deliver(units[0]));
  EXPECT_FALSE(watch.deliver(kDelimiterOnly));
  EXPECT_FALSE(watch.deliver(units[1])) << "a fresh decoder waits for a key frame";
  // Unit 3 is a key frame, so the renewed decoder can start from it and unit 4 can follow.
  EXPECT_TRUE(watch.deliver(units[3]));
  EXPECT_TRUE(watch.deliver(units[4]));
  feed->stop();
  // The read returns 0 after the stop, so the loop ends on ended() and showStills() leaves before
  // printing its own notice.
  watch.push({std::nullopt, 0});
  finish();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Decoder: missing picture\n") << "one notice for the run of failures";
  EXPECT_EQ(failures, 0) << "a stopped feed reports nothing";
}

TEST_F(PhoneVideoTest, ThirteenFailedFramesInARowEndTheLiveReading) {
  ::testing::internal::CaptureStderr();
  start();
  // Twelve failures leave the count at 12, which is not above the limit, so the reading goes on.
  for (int i = 0; i < 12; ++i) EXPECT_FALSE(watch.deliver(units[1]));
  EXPECT_TRUE(watch.deliver(units[0])) << "one good frame resets the count";
  for (int i = 0; i < 13; ++i) EXPECT_FALSE(watch.deliver(kDelimiterOnly));
  // No still picture can be had: the feed gives up.
  library.scriptBytes("keyframe", {{{}, "no frame"}, {{}, "no frame"}, {{}, "no frame"}});
  finish();
  // 12 failed, 1 good and 13 failed reads make 26; the thirteenth failure in the second run ends
  // the loop before another read.
  EXPECT_EQ(watch.reads(), 26);
  EXPECT_THAT(library.callsOf("watch_close"), ElementsAre("watch_close"));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, "Decoder: waiting for keyframe\nDecoder: missing picture\nSwitching to still frames.\n");
  EXPECT_EQ(failures, 1);
}

TEST_F(PhoneVideoTest, PicturesThatDoNotFitTheScreenAreMismatches) {
  ::testing::internal::CaptureStderr();
  start({1000, 1000});
  EXPECT_FALSE(watch.deliver(units[0]));
  // A mismatch keeps the decoder, so this dependent unit still decodes and fails on size as well.
  // The count is already 1, hence a single notice.
  EXPECT_FALSE(watch.deliver(units[1]));
  feed->stop();
  watch.push({std::nullopt, 0});
  finish();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Frame mismatch 402x874 / 1000x1000\n");
  EXPECT_TRUE(shown.empty());
}

TEST_F(PhoneVideoTest, WithoutALiveStreamStillPicturesShowUntilThePhoneTurns) {
  library.script("watch", {std::nullopt});
  for (int i = 0; i < 3; ++i) {
    library.scriptBytes("keyframe", {{{}, "video start: refused"}});
    library.scriptBytes("screenshot", {{testing::pngOf(402, 874), {}}});
  }
  // The third look reports way 3 and ends the stills before its picture is posted, which leaves
  // two pictures and two pauses.
  library.setWay({1, 1, 3});
  ::testing::internal::CaptureStderr();
  start();
  finish();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Stream unavailable. Trying still frames.\nSwitching to still frames.\n");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].image.width, 402);
  EXPECT_THAT(sleeps, ElementsAre(0.4, 0.4));
  EXPECT_EQ(failures, 1);
}

TEST_F(PhoneVideoTest, StoppingWhileAPictureWaitsShowsNothingMore) {
  start();
  EXPECT_TRUE(watch.deliver(units[0]));
  loop.runFor(0.001);
  EXPECT_TRUE(watch.deliver(units[1]));
  // The display timer for unit 1 is already set and still fires, but stop() has dropped the
  // picture and display() finds nothing to show.
  feed->stop();
  EXPECT_TRUE(feed->ended());
  loop.runFor(0.2);
  EXPECT_EQ(shown.size(), 1u);
  watch.push({std::nullopt, 0});
  finish();
  EXPECT_EQ(failures, 0);
}

TEST_F(PhoneVideoTest, FrameCallbackRefusesEmptyFrames) {
  start();
  std::vector<bool> answers;
  library.setRead([&](void* ctx, device::BrApi::Frame frame) -> std::int32_t {
    const std::uint8_t byte = 0;
    // Each call breaks one condition of the callback: no context, no bytes, no length. None of
    // them gets as far as the decoder.
    answers = {frame(nullptr, &byte, 1), frame(ctx, nullptr, 1), frame(ctx, &byte, 0)};
    return -1;
  });
  watch.push({std::nullopt, 0});  // the first read, already waiting, comes back empty
  library.scriptBytes("keyframe", {{{}, "no frame"}, {{}, "no frame"}, {{}, "no frame"}});
  finish();
  EXPECT_THAT(answers, ElementsAre(false, false, false));
  EXPECT_EQ(failures, 1);
}

// An owner that lets go of a running feed waits for its thread: nothing the thread uses (the
// session, the library, the loop) can go before it.
TEST_F(PhoneVideoTest, FeedLetGoOfByItsOwnerEndsItsThreadFirst) {
  start();
  feed->stop();
  watch.push({std::nullopt, 0});
  // This drops the last reference, so the destructor runs here and joins the thread before reset()
  // returns.
  feed.reset();
  EXPECT_EQ(session.use_count(), 1) << "the thread has ended and let go of the session";
  loop.runFor(1);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace valtric::phone::viewer
