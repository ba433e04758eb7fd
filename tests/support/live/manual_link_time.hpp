// Link time on a virtual clock: timers fire only when a test advances the
// clock, each on the test's thread, in time order.
#pragma once

#include <map>
#include <mutex>

#include "base/virtual_clock.hpp"
#include "live/link_time.hpp"

namespace valtric::live::testing {

class ManualLinkTime final : public LinkTime {
 public:
  double now() const override { return clock_.now(); }

  Id after(double delay, std::function<void()> task, double interval = 0) override {
    std::lock_guard guard(lock_);
    Id id = next_++;
    timers_[id] = {clock_.now() + std::max(delay, 0.0), interval, std::move(task)};
    return id;
  }

  void cancel(Id id) override {
    std::lock_guard guard(lock_);
    timers_.erase(id);
  }

  // Moves the clock by `seconds`, running every timer that falls due on the
  // way at its own time. A link's timer task returns once the link has run it.
  void advance(double seconds) {
    double end = clock_.now() + seconds;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard guard(lock_);
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
          if (it->second.at <= end && (due == timers_.end() || it->second.at < due->second.at)) due = it;
        }
        if (due == timers_.end()) break;
        clock_.advanceTo(due->second.at);
        task = due->second.task;
        if (due->second.interval > 0) {
          due->second.at += due->second.interval;
        } else {
          timers_.erase(due);
        }
      }
      task();
    }
    clock_.advanceTo(end);
  }

  std::size_t pending() const {
    std::lock_guard guard(lock_);
    return timers_.size();
  }

 private:
  struct Timer {
    double at;
    double interval;
    std::function<void()> task;
  };
  base::VirtualClock clock_{1000.0};
  mutable std::mutex lock_;
  std::map<Id, Timer> timers_;
  Id next_ = 1;
};

}  // namespace valtric::live::testing
