/*
 * Supplies the live link's real time source: a monotonic clock, and timers that share one serial
 * queue.
 */
#include "live/link_time.hpp"

#include "base/clock.hpp"
#include "platform/serial_queue.hpp"

namespace valtric::live {

namespace {

class SystemLinkTime final : public LinkTime {
 public:
  double now() const override { return base::systemClock().now(); }
  Id after(double delay, std::function<void()> task, double interval) override {
    return timers_.after(delay, std::move(task), interval);
  }
  void cancel(Id id) override { timers_.cancel(id); }

 private:
  platform::SerialQueue timers_{"valtric.live.link.timers"};
};

}  // namespace

// Created on first use; the language makes that happen once even when threads race.
LinkTime& systemLinkTime() {
  static SystemLinkTime* time = new SystemLinkTime;  // outlives every link, also at exit
  return *time;
}

}  // namespace valtric::live
