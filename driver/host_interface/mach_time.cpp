#include "mach_time.hpp"

#include <atomic>
#include <ctime>

namespace {

std::atomic<const ValtricHostClock*> installed{nullptr};

}  // namespace

extern "C" {

std::uint64_t mach_absolute_time() {
  if (const ValtricHostClock* clock = installed.load(std::memory_order_acquire)) return clock->now(clock->context);
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

kern_return_t mach_timebase_info(mach_timebase_info_data_t* info) {
  if (!info) return KERN_FAILURE;
  if (const ValtricHostClock* clock = installed.load(std::memory_order_acquire))
    return clock->timebase(clock->context, info);
  *info = {1, 1};
  return KERN_SUCCESS;
}

void valtric_use_host_clock(const ValtricHostClock* clock) { installed.store(clock, std::memory_order_release); }

}  // extern "C"
