// The host clock an audio plug-in reads: ticks of a monotonic clock and the
// ratio that turns ticks into nanoseconds (nanoseconds = ticks × numer ÷ denom).
#pragma once

#include <cstdint>

extern "C" {

using kern_return_t = int;
inline constexpr kern_return_t KERN_SUCCESS = 0;
inline constexpr kern_return_t KERN_FAILURE = 5;

struct mach_timebase_info_data_t {
  std::uint32_t numer;
  std::uint32_t denom;
};

std::uint64_t mach_absolute_time();
kern_return_t mach_timebase_info(mach_timebase_info_data_t* info);

// The process's host clock as the audio server chooses it. Without one the
// clock is the system's monotonic clock in nanoseconds (ratio 1/1). The
// clock must stay valid while installed; null puts the system clock back.
struct ValtricHostClock {
  std::uint64_t (*now)(void* context);
  kern_return_t (*timebase)(void* context, mach_timebase_info_data_t* info);
  void* context;
};

void valtric_use_host_clock(const ValtricHostClock* clock);

}  // extern "C"
