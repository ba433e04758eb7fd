#include "platform/audio_server/host_clock.hpp"

namespace valtric::platform::audio_server {

VirtualHostClock::VirtualHostClock(std::uint64_t start) : ticks_(start), hook_{read, timebase, this} {
  valtric_use_host_clock(&hook_);
}

VirtualHostClock::~VirtualHostClock() { valtric_use_host_clock(nullptr); }

void VirtualHostClock::advanceTo(std::uint64_t ticks) {
  std::uint64_t now = ticks_.load();
  while (now < ticks && !ticks_.compare_exchange_weak(now, ticks)) {
  }
}

void VirtualHostClock::setTimebase(mach_timebase_info_data_t timebase, bool readable) {
  numer_ = timebase.numer;
  denom_ = timebase.denom;
  readable_ = readable;
}

std::uint64_t VirtualHostClock::read(void* context) { return static_cast<VirtualHostClock*>(context)->now(); }

kern_return_t VirtualHostClock::timebase(void* context, mach_timebase_info_data_t* info) {
  auto* clock = static_cast<VirtualHostClock*>(context);
  if (!clock->readable_) return KERN_FAILURE;
  *info = {clock->numer_.load(), clock->denom_.load()};
  return KERN_SUCCESS;
}

}  // namespace valtric::platform::audio_server
