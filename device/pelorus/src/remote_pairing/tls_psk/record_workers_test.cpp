#include "remote_pairing/tls_psk/record_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pelorus::remote_pairing::tls_psk {
namespace {

// Several callers at once, each with jobs of every size: every part of every job runs exactly
// once, and only while its caller waits (it counts the parts after run returns).
TEST(RecordWorkers, EveryPartOfEveryCallersJobRunsOnce) {
  RecordWorkers workers(3);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (std::size_t parts = 0; parts < 40; ++parts) {
        std::vector<std::atomic<int>> runs(parts);
        workers.run(parts, [&](std::size_t i) { ++runs[i]; });
        for (const auto& r : runs)
          if (r.load() != 1) ++wrong;
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong, 0);
}

// A part that throws fails the whole run with its exception, once the other parts have ended.
TEST(RecordWorkers, APartsExceptionReachesTheCaller) {
  RecordWorkers workers(2);
  std::atomic<int> ended{0};
  EXPECT_THROW(workers.run(6,
                           [&](std::size_t i) {
                             ++ended;
                             if (i == 4) throw std::runtime_error("part failed");
                           }),
               std::runtime_error);
  EXPECT_EQ(ended, 6);
  workers.run(3, [&](std::size_t) { ++ended; });
  EXPECT_EQ(ended, 9);
}

// Parts run on the helpers as well as on the caller: each part here waits until every part has
// begun, which one thread alone could never see.
TEST(RecordWorkers, HelpersTakeParts) {
  RecordWorkers workers(2);
  std::atomic<int> begun{0};
  std::set<std::thread::id> seen;
  std::mutex mutex;
  workers.run(3, [&](std::size_t) {
    ++begun;
    while (begun.load() < 3) std::this_thread::yield();
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  });
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace pelorus::remote_pairing::tls_psk
