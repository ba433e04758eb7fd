/*
 * Runs the loop on real time with short waits and checks what its callbacks recorded. Each test
 * makes the application first, since Qt's timers and notifiers need it, and nothing is delivered
 * until `runFor` turns the loop.
 */
#include "companion/qt/qt_run_loop.hpp"

#include <gtest/gtest.h>

#include <QString>
#include <QtGlobal>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::qt {
namespace {

TEST(QtRunLoop, RunsPostedTasksInOrderFromAnyThread) {
  testing::application();
  QtRunLoop loop;
  std::vector<int> order;
  loop.post([&] { order.push_back(1); });
  // The thread is joined before the third post, so the order of posting is fixed and 1, 2, 3 is
  // the one right result.
  std::thread([&] { loop.post([&] { order.push_back(2); }); }).join();
  loop.post([&] { order.push_back(3); });
  loop.runFor(0.05);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(QtRunLoop, TimersRepeatUntilCancelledAndOneShotsRunOnce) {
  testing::application();
  QtRunLoop loop;
  int once = 0, repeated = 0, cancelled = 0;
  loop.addTimer(0.01, [&] { ++once; });
  const auto id = loop.addTimer(
      0.01, [&] { ++repeated; }, 0.02);
  const auto never = loop.addTimer(0.05, [&] { ++cancelled; });
  loop.cancel(never);
  loop.runFor(0.12);
  loop.cancel(id);
  const int seen = repeated;
  loop.runFor(0.05);
  EXPECT_EQ(once, 1);
  // Runs fall due at about 10, 30, 50, 70, 90 and 110 ms of the 120; asking for three leaves room
  // for a slow machine.
  EXPECT_GE(seen, 3);
  EXPECT_EQ(repeated, seen) << "no runs after cancel";
  EXPECT_EQ(cancelled, 0);
}

TEST(QtRunLoop, WaitsLongerThanQtsLongestTimerAreArmed) {
  testing::application();
  QtRunLoop loop;
  // Qt tells a timer it cannot arm (a wait of more than INT_MAX ms) only by a warning.
  static std::vector<std::string> refused;
  refused.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        if (text.contains("timer", Qt::CaseInsensitive)) refused.push_back(text.toStdString());
      });
  constexpr double thirtyDays = 30 * 24 * 3600.0;
  int later = 0, repeated = 0;
  loop.addTimer(thirtyDays, [&] { ++later; });
  // The first wait is short and the interval long, so this goes through the re-arming after a run,
  // while the timer above tests the first arming.
  loop.addTimer(
      0.01, [&] { ++repeated; }, thirtyDays);
  loop.runFor(0.05);
  qInstallMessageHandler(previous);
  EXPECT_EQ(refused, std::vector<std::string>{});
  EXPECT_EQ(later, 0);
  EXPECT_EQ(repeated, 1) << "the next run is thirty days on";
}

TEST(QtRunLoop, WatchesSeeDataAndHangUp) {
  testing::application();
  QtRunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<unsigned> seen;
  base::RunLoop::Id id = 0;
  id = loop.watch(fds[0], base::RunLoop::readable, [&](unsigned events) {
    seen.push_back(events);
    char buffer[16];
    // After the writer closes, read gives 0 and the watch cancels itself from inside its own
    // handler, which `cancel` must survive. `id` is declared before the lambda and set before the
    // loop turns.
    if (::read(fds[0], buffer, sizeof buffer) <= 0) loop.cancel(id);
  });
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  loop.runFor(0.05);
  ::close(fds[1]);
  loop.runFor(0.05);
  ::close(fds[0]);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(seen.front() & base::RunLoop::readable);
  EXPECT_TRUE(seen.back() & base::RunLoop::hangup);
}

TEST(QtRunLoop, SignalsRunTheirHandlerOnTheLoop) {
  testing::application();
  QtRunLoop loop;
  int heard = 0;
  loop.onSignal(SIGUSR2, [&] { ++heard; });
  ::raise(SIGUSR2);
  // raise() has only put a byte into the pipe by now; the handler runs when the loop reads it.
  loop.runFor(0.05);
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace valtric::companion::qt
