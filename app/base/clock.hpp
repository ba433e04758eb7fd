// The monotonic clock of the app side.
#pragma once

namespace valtric::base {

// A monotonic clock in seconds. Only differences between readings mean
// anything; the clock never jumps with the wall clock.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;
};

// The system's monotonic clock (uptime, not counting suspend).
class SystemClock final : public Clock {
 public:
  double now() const override;
};

// The one system clock of the process.
Clock& systemClock();

}  // namespace valtric::base
