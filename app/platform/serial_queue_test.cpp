/*
 * Exercises the queue with real threads and short real delays, covering order, waiting, timers and
 * cancellation. Results are gathered in locals that the tasks capture by reference, so a test
 * waits for the work it needs before reading them. That wait is a destructor, a sync call or a
 * promise with a five-second limit.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/serial_queue.hpp"

namespace valtric::platform {
namespace {

TEST(SerialQueue, RunsTasksOneAtATimeInQueueOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  bool overlapped = false;
  {
    SerialQueue queue("test.order");
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < 50; ++i) {
          queue.async([&, t, i] {
            // fetch_add returns the earlier count, so anything but 0 means another task was still
            // between its two counter steps.
            if (running.fetch_add(1) != 0) overlapped = true;
            // Packs poster and sequence into one number: poster 2's task 7 is 2007, which 2007 /
            // 1000 and 2007 % 1000 split again below.
            order.push_back(t * 1000 + i);
            running.fetch_sub(1);
          });
        }
      });
    }
    // The posters use `queue` by reference, so they must finish before it is destroyed.
    for (auto& p : posters) p.join();
  }  // the destructor lets queued tasks finish
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  // Each poster's tasks keep their relative order.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int v : order) {
      if (v / 1000 != t) continue;
      EXPECT_GT(v % 1000, last);
      last = v % 1000;
    }
  }
}

TEST(SerialQueue, SyncRunsOnTheQueueAndPassesExceptionsBack) {
  SerialQueue queue("test.sync");
  bool onQueue = false;
  queue.sync([&] { onQueue = queue.isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  // Called from the queue itself, sync runs inline instead of deadlocking.
  int depth = 0;
  queue.sync([&] { queue.sync([&] { depth = 2; }); });
  EXPECT_EQ(depth, 2);
}

TEST(SerialQueue, TimersFireInDueOrderAndCancelledOnesDoNot) {
  SerialQueue queue("test.timers");
  std::mutex mutex;
  std::vector<char> fired;
  std::promise<void> done;
  auto record = [&](char c) {
    std::lock_guard lock(mutex);
    fired.push_back(c);
  };
  // Set up on the queue itself, so nothing fires before the cancel; gaps wide enough that a busy
  // machine does not reorder the due times.
  queue.sync([&] {
    // Created in the order b, x, a but due in the order a, x, b, so creation order alone would
    // fail the check. The last timer, at 0.4 s, signals the end.
    queue.after(0.3, [&] { record('b'); });
    auto cancelled = queue.after(0.2, [&] { record('x'); });
    queue.after(0.1, [&] { record('a'); });
    queue.after(0.4, [&] { done.set_value(); });
    queue.cancel(cancelled);
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(fired, (std::vector<char>{'a', 'b'}));
}

TEST(SerialQueue, RepeatingTimerRepeatsUntilCancelled) {
  SerialQueue queue("test.repeat");
  std::atomic<int> count{0};
  std::promise<void> third;
  SerialQueue::Id id = queue.after(
      0.001,
      [&] {
        // Equality matters: the timer may run again before it is cancelled, and setting a promise
        // twice throws.
        if (++count == 3) third.set_value();
      },
      0.001);
  ASSERT_EQ(third.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Cancelling on the queue's own thread means no run is in progress at that moment, so the count
  // read next is final.
  queue.sync([&] { queue.cancel(id); });
  int seen = count.load();
  queue.sync([] {});
  EXPECT_EQ(count.load(), seen);
}

}  // namespace
}  // namespace valtric::platform
