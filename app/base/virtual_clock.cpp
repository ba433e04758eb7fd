/*
 * Moves the virtual clock by compare-and-swap, so that callers racing each other can never set it
 * back.
 */
#include "base/virtual_clock.hpp"

namespace valtric::base {

void VirtualClock::advance(double seconds) {
  if (seconds > 0) advanceTo(now() + seconds);
}

void VirtualClock::advanceTo(double time) {
  double current = now_.load();
  while (time > current && !now_.compare_exchange_weak(current, time)) {
  }
}

}  // namespace valtric::base
