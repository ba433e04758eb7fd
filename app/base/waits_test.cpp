/*
 * Runs the waits on a `VirtualRunLoop` installed as the main loop, so timeouts of many seconds
 * pass in simulated time. The fixture swaps the loop in and restores the old one afterwards, and
 * clears the interrupt flag both times because that flag is shared by the whole process. The last
 * test raises real signals.
 */
#include <csignal>
#include <vector>

#include <gtest/gtest.h>

#include "base/failure.hpp"
#include "base/virtual_run_loop.hpp"
#include "base/waits.hpp"
#include "tests/support/cli/expect_failure.hpp"

namespace valtric::base {
namespace {

using testing::expectFailure;

// The main loop on virtual time, and a run not yet interrupted.
struct MainLoopOnVirtualTime {
  MainLoopOnVirtualTime() : previous(useMainLoop(&virtualLoop)) { resetInterrupted(); }
  ~MainLoopOnVirtualTime() {
    useMainLoop(previous);
    resetInterrupted();
  }
  VirtualRunLoop& loop() { return virtualLoop; }

  // Must stay above `previous`: members are built in declaration order, and the initializer of
  // `previous` hands this loop to `useMainLoop`.
  VirtualRunLoop virtualLoop;
  RunLoop* previous;
};

class WaitsTest : public ::testing::Test {
 protected:
  MainLoopOnVirtualTime harness;
};

TEST_F(WaitsTest, AlreadyTrueConditionReturnsWithoutTurningTheLoop) {
  bool served = false;
  harness.loop().post([&] { served = true; });
  int calls = 0;
  double start = now();
  EXPECT_TRUE(waitFor(10, [&] { return ++calls > 0; }));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(served);
  EXPECT_EQ(now(), start);
}

TEST_F(WaitsTest, ZeroTimeoutEvaluatesTwiceAndReturnsTheSecondResult) {
  std::vector<bool> results{false, true};
  std::size_t calls = 0;
  // The body runs once before the time is checked, giving false; the closing evaluation gives
  // true. A third call would make `at` throw.
  EXPECT_TRUE(waitFor(0, [&] { return results.at(calls++); }));
  EXPECT_EQ(calls, 2u);
}

TEST_F(WaitsTest, ReturnsWhenATimerMakesTheConditionTrue) {
  bool ready = false;
  harness.loop().addTimer(3.0, [&] { ready = true; });
  double start = now();
  EXPECT_TRUE(waitFor(15, {.every = 0.5}, [&] { return ready; }));
  // The wait notices the timer only at a poll, so it may end up to 0.5 s late.
  EXPECT_NEAR(now() - start, 3.0, 0.5);
}

TEST_F(WaitsTest, TimesOutAfterTheLastEvaluation) {
  int calls = 0;
  double start = now();
  EXPECT_FALSE(waitFor(15, [&] {
    ++calls;
    return false;
  }));
  EXPECT_GE(now() - start, 15.0);
  EXPECT_LT(now() - start, 15.1);
  EXPECT_NEAR(calls, 15 * 40 + 1, 1);  // every 0.025 s, then once more
}

TEST_F(WaitsTest, InterruptEndsAWaitAtTheNextPassUnlessCleaningUp) {
  harness.loop().addTimer(1.0, [] { setInterrupted(); });
  double start = now();
  EXPECT_FALSE(waitFor(15, [] { return false; }));
  EXPECT_NEAR(now() - start, 1.0, 0.03);

  // Clean-up waits run to their own end after an interrupt.
  bool done = false;
  harness.loop().addTimer(2.0, [&] { done = true; });
  start = now();
  EXPECT_TRUE(waitFor(5, {.cleanup = true}, [&] { return done; }));
  EXPECT_NEAR(now() - start, 2.0, 0.03);
  // `start` is not reset: 2 s of the wait before and 1 s here make at least 3.
  EXPECT_FALSE(waitFor(1, {.cleanup = true}, [] { return false; }));
  EXPECT_GE(now() - start, 3.0);
}

TEST_F(WaitsTest, PauseForServesTimersAndTakesItsTime) {
  std::vector<int> fired;
  harness.loop().addTimer(0.1, [&] { fired.push_back(1); });
  harness.loop().addTimer(0.3, [&] { fired.push_back(2); });
  double start = now();
  pauseFor(0.2);
  EXPECT_EQ(fired, std::vector<int>{1});
  EXPECT_NEAR(now() - start, 0.2, 1e-9);
}

TEST_F(WaitsTest, CheckInterruptThrowsCancelledOnceInterrupted) {
  EXPECT_NO_THROW(checkInterrupt());
  setInterrupted();
  expectFailure([] { checkInterrupt(); }, "Cancelled.", 130, "cancelled");
}

TEST_F(WaitsTest, RealSignalsSetInterruptedAtTheNextPass) {
  installSignals();
  for (int signo : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signo);
    // The first signal leaves the flag set, which would hide whether the second one works.
    resetInterrupted();
    raise(signo);  // the process survives: the handler only wakes the loop
    EXPECT_FALSE(interrupted()) << "takes effect only when the loop turns";
    EXPECT_FALSE(waitFor(15, [] { return false; }));
    EXPECT_TRUE(interrupted());
  }
  // The list outlives this test but the loop does not, so the ids are cancelled and dropped while
  // the loop still exists.
  for (auto id : signals()) harness.loop().cancel(id);
  signals().clear();
}

}  // namespace
}  // namespace valtric::base
