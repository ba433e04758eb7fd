/*
 * Reads CLOCK_MONOTONIC as seconds in a double and hands out one shared instance, made on first
 * use.
 */
#include "base/clock.hpp"

#include <time.h>

namespace valtric::base {

double SystemClock::now() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Clock& systemClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace valtric::base
