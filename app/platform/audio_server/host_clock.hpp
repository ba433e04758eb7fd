// The host clock of the simulated audio server.
#pragma once

#include <atomic>
#include <cstdint>

#include "host_interface/mach_time.hpp"

namespace valtric::platform::audio_server {

// A host clock that moves only when told to, installed as the process's host
// clock for as long as it lives. Its ticks are 125/3 ns, so one frame at
// 48 kHz is exactly 500 ticks.
class VirtualHostClock {
 public:
  explicit VirtualHostClock(std::uint64_t start = 1'000'000'000'000ull);
  ~VirtualHostClock();

  VirtualHostClock(const VirtualHostClock&) = delete;
  VirtualHostClock& operator=(const VirtualHostClock&) = delete;

  std::uint64_t now() const { return ticks_.load(); }
  void advance(std::uint64_t ticks) { ticks_.fetch_add(ticks); }
  // Moves the clock to `ticks` when that is later than now.
  void advanceTo(std::uint64_t ticks);
  // The ratio the clock reports; a failing clock reports none.
  void setTimebase(mach_timebase_info_data_t timebase, bool readable = true);

 private:
  static std::uint64_t read(void* context);
  static kern_return_t timebase(void* context, mach_timebase_info_data_t* info);

  std::atomic<std::uint64_t> ticks_;
  std::atomic<std::uint32_t> numer_{125};
  std::atomic<std::uint32_t> denom_{3};
  std::atomic<bool> readable_{true};
  ValtricHostClock hook_;
};

}  // namespace valtric::platform::audio_server
