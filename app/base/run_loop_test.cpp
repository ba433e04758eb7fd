/*
 * Exercises the virtual and the headless run loop through the RunLoop interface. On the virtual
 * loop a run takes its time from a clock that jumps from timer to timer, so order and times can be
 * compared exactly. The headless loop is driven by real signals, a real clock and a second thread,
 * so its timing tests assert bounds only. Tests capture locals by reference, which works because
 * handlers run inside runFor while those locals are alive.
 */
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/headless_run_loop.hpp"
#include "base/virtual_run_loop.hpp"

namespace valtric::base {
namespace {

TEST(VirtualRunLoop, TimersFireInTimeOrderAndTimeJumpsToThem) {
  VirtualRunLoop loop(100.0);
  std::vector<std::string> fired;
  std::vector<double> at;
  loop.addTimer(2.0, [&] {
    fired.push_back("b");
    at.push_back(loop.clock().now());
  });
  loop.addTimer(1.0, [&] {
    fired.push_back("a");
    at.push_back(loop.clock().now());
  });
  loop.addTimer(2.0, [&] {
    fired.push_back("c");
    at.push_back(loop.clock().now());
  });
  loop.addTimer(20.0, [&] { fired.push_back("late"); });

  // The run spans 100 to 115, so the timer at 120 stays unfired. "b" and "c" are both due at 102
  // and fire in the order they were added, while "a" comes first by its time.
  loop.runFor(15.0);

  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(at, (std::vector<double>{101.0, 102.0, 102.0}));
  EXPECT_DOUBLE_EQ(loop.clock().now(), 115.0);
}

TEST(VirtualRunLoop, RepeatingTimerRunsUntilCancelled) {
  VirtualRunLoop loop(0.0);
  int count = 0;
  RunLoop::Id id = 0;
  // `id` is captured by reference because it is assigned only after addTimer returns; the handler
  // reads it later, during runFor.
  id = loop.addTimer(
      0.5,
      [&] {
        // The fourth call comes at 2.0 and cancels the timer from within its own handler; the run
        // would have room for many more.
        if (++count == 4) loop.cancel(id);
      },
      0.5);
  loop.runFor(10.0);
  EXPECT_EQ(count, 4);
}

TEST(VirtualRunLoop, CancelledTimerNeverRuns) {
  VirtualRunLoop loop;
  bool ran = false;
  auto id = loop.addTimer(1.0, [&] { ran = true; });
  loop.cancel(id);
  loop.cancel(12345);  // unknown ids are ignored
  loop.runFor(2.0);
  EXPECT_FALSE(ran);
}

TEST(VirtualRunLoop, PostedTasksRunInOrderFromAnyThread) {
  VirtualRunLoop loop;
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  std::thread other([&] { loop.post([&] { order.push_back(2); }); });
  // Joining here puts the second post before the third, so the expected order is fixed.
  other.join();
  loop.post([&] { order.push_back(3); });
  // A run of zero seconds still serves what is already queued.
  loop.runFor(0);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualRunLoop, NestedRunForServesTimersInsideAHandler) {
  VirtualRunLoop loop(0.0);
  std::vector<std::string> events;
  loop.addTimer(1.0, [&] {
    events.push_back("outer start");
    // The inner wait spans 1 to 6 and so covers the timer at 3. The outer run still ends at 10,
    // since the nested wait counts towards it.
    loop.runFor(5.0);  // a wait inside a handler keeps the loop turning
    events.push_back("outer end");
  });
  loop.addTimer(3.0, [&] { events.push_back("inner"); });
  loop.runFor(10.0);
  EXPECT_EQ(events, (std::vector<std::string>{"outer start", "inner", "outer end"}));
  EXPECT_DOUBLE_EQ(loop.clock().now(), 10.0);
}

TEST(VirtualRunLoop, WatchReportsReadableDescriptorAndStopsAfterCancel) {
  VirtualRunLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  RunLoop::Id id = loop.watch(fds[0], RunLoop::readable, [&](unsigned events) {
    EXPECT_TRUE(events & RunLoop::readable);
    char c;
    // Taking one byte per call means the watch has to report again while data is left: "xy" needs
    // two calls.
    if (read(fds[0], &c, 1) == 1) got += c;
  });
  ASSERT_EQ(write(fds[1], "xy", 2), 2);
  loop.runFor(1.0);
  EXPECT_EQ(got, "xy");

  loop.cancel(id);
  // This byte stays unread in the pipe, so `got` would grow if the watch were still active.
  ASSERT_EQ(write(fds[1], "z", 1), 1);
  loop.runFor(1.0);
  EXPECT_EQ(got, "xy");

  close(fds[1]);
  close(fds[0]);
}

TEST(VirtualRunLoop, WatchReportsHangUp) {
  VirtualRunLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  unsigned seen = 0;
  // Only `readable` is asked for, yet the hang-up must be reported too.
  auto id = loop.watch(fds[0], RunLoop::readable, [&](unsigned events) { seen |= events; });
  loop.runFor(0);
  loop.cancel(id);
  close(fds[0]);
  EXPECT_TRUE(seen & RunLoop::hangup);
}

TEST(HeadlessRunLoop, SignalWakesTheLoopAndDoesNotKill) {
  HeadlessRunLoop loop;
  int count = 0;
  auto id = loop.onSignal(SIGUSR2, [&] { ++count; });
  raise(SIGUSR2);
  raise(SIGUSR2);
  loop.runFor(0);
  // Two signals raised before the loop turns are counted separately, not merged into one.
  EXPECT_EQ(count, 2);
  loop.cancel(id);
}

TEST(VirtualRunLoop, ATurnThatOverrunsTheDeadlineStillFiresTheTimersDueByIt) {
  VirtualRunLoop loop(100.0);
  std::vector<std::string> fired;
  // The first timer stalls past the end of the run, as a descheduled process wakes late.
  loop.addTimer(1.0, [&] {
    fired.push_back("stall");
    // The clock goes from 101 to 106, past the end of the run at 103. The timer due at 102 must
    // still fire, but the one at 104 must not, although the clock has passed it.
    loop.virtualClock().advance(5.0);
  });
  loop.addTimer(2.0, [&] { fired.push_back("due"); });
  loop.addTimer(4.0, [&] { fired.push_back("after"); });
  loop.runFor(3.0);
  EXPECT_EQ(fired, (std::vector<std::string>{"stall", "due"}));
}

TEST(HeadlessRunLoop, SleepsUntilTheNextTimerOnTheRealClock) {
  HeadlessRunLoop loop;
  double start = loop.clock().now();
  double firedAt = 0;
  loop.addTimer(0.02, [&] { firedAt = loop.clock().now(); });
  loop.runFor(0.03);
  EXPECT_GE(firedAt - start, 0.02);
  EXPECT_GE(loop.clock().now() - start, 0.03);
}

TEST(HeadlessRunLoop, PostFromAnotherThreadWakesASleepingLoop) {
  HeadlessRunLoop loop;
  double start = loop.clock().now();
  bool ran = false;
  std::thread other([&] { loop.post([&] { ran = true; }); });
  // The loop sleeps in poll until the deadline; the post must be served in
  // the same turn, not lost.
  loop.runFor(0.05);
  other.join();
  EXPECT_TRUE(ran);
  EXPECT_LT(loop.clock().now() - start, 2.0);
}

TEST(MainLoop, InstalledLoopReplacesTheDefault) {
  VirtualRunLoop loop;
  // The loop that was installed before is kept and put back below, so that no pointer to this
  // local loop outlives the test.
  RunLoop* before = useMainLoop(&loop);
  EXPECT_EQ(&mainLoop(), &loop);
  EXPECT_EQ(useMainLoop(before), &loop);
  EXPECT_NE(&mainLoop(), &loop);
}

}  // namespace
}  // namespace valtric::base
