// The clock and timers the live link runs on.
#pragma once

#include <cstdint>
#include <functional>

namespace valtric::live {

// Where the live link takes its times from: a monotonic clock and timers.
// Timer tasks run on the time source's own thread; the link hops onto its
// queue. Tests put a virtual clock in its place.
class LinkTime {
 public:
  using Id = std::uint64_t;  // never 0

  virtual ~LinkTime() = default;
  virtual double now() const = 0;
  // Runs `task` once `delay` seconds from now, then every `interval`
  // seconds when that is positive, until cancelled.
  virtual Id after(double delay, std::function<void()> task, double interval = 0) = 0;
  // Unknown ids are ignored. Never waits for a running task.
  virtual void cancel(Id id) = 0;
};

// The system's monotonic clock, with timers on a queue of their own.
LinkTime& systemLinkTime();

}  // namespace valtric::live
