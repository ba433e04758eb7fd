// A clock that moves only when told to.
#pragma once

#include <atomic>

#include "base/clock.hpp"

namespace valtric::base {

// A clock that moves only when told to; tests use it through VirtualRunLoop,
// which jumps it to the next timer instead of sleeping.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double start = 1000.0) : now_(start) {}

  double now() const override { return now_.load(); }
  // Moves the clock forward by `seconds` (a negative step is ignored).
  void advance(double seconds);
  // Moves the clock to `time` when that is later than now.
  void advanceTo(double time);

 private:
  std::atomic<double> now_;
};

}  // namespace valtric::base
