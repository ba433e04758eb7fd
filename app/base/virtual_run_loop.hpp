// A run loop on a virtual clock, for tests.
#pragma once

#include "base/headless_run_loop.hpp"
#include "base/virtual_clock.hpp"

namespace valtric::base {

namespace detail {
struct VirtualClockHolder {
  explicit VirtualClockHolder(double start) : virtualTime(start) {}
  VirtualClock virtualTime;
};
}  // namespace detail

// A run loop on a virtual clock: descriptors and posted tasks are served
// without sleeping, and when nothing is ready time jumps straight to the
// next timer (or to the end of `runFor`), so a 15 s wait takes microseconds.
// Time stands still while a posted task or a ready descriptor is served.
class VirtualRunLoop final : private detail::VirtualClockHolder, public HeadlessRunLoop {
 public:
  explicit VirtualRunLoop(double start = 1000.0) : detail::VirtualClockHolder(start), HeadlessRunLoop(virtualTime) {}

  VirtualClock& virtualClock() { return virtualTime; }
};

}  // namespace valtric::base
