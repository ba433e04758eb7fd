// The device clock and the loopback: what is written into the output stream
// is read back from the input stream 512 frames later. The IO operations take
// no lock and allocate nothing; only starting and stopping IO take the mutex.

#include <cmath>

#include "host_interface/mach_time.hpp"
#include "microphone.hpp"

namespace valtric_microphone {
namespace {

constexpr double kFullScale = 32768.0;

std::int16_t quantised(float x) {
  if (!std::isfinite(x)) return 0;
  if (x >= 1.0f) return 0x7fff;
  if (x <= -1.0f) return -0x8000;
  return static_cast<std::int16_t>(static_cast<double>(x) * kFullScale);
}

// Holds the lifecycle mutex for a scope.
class Lifecycle {
 public:
  Lifecycle() { pthread_mutex_lock(&state.lifecycle); }
  ~Lifecycle() { pthread_mutex_unlock(&state.lifecycle); }
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;
};

void writeMix(const AudioServerPlugInIOCycleInfo& cycle, std::uint32_t frames, const float* buffer) {
  const auto t0 = static_cast<std::int64_t>(cycle.mOutputTime.mSampleTime);
  const bool enabled = state.outputEnabled.load(std::memory_order_relaxed) != 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto t = static_cast<std::uint64_t>(t0 + i);
    const std::int16_t s = enabled ? quantised(buffer[i]) : 0;
    state.ring[t & kRingMask].store((t << 16) | static_cast<std::uint16_t>(s), std::memory_order_relaxed);
  }
}

void readInput(const AudioServerPlugInIOCycleInfo& cycle, std::uint32_t frames, float* buffer) {
  const auto t0 = static_cast<std::int64_t>(cycle.mInputTime.mSampleTime) - kInputLatency;
  const bool enabled = state.inputEnabled.load(std::memory_order_relaxed) != 0;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto t = static_cast<std::uint64_t>(t0 + i);
    const std::uint64_t w = state.ring[t & kRingMask].load(std::memory_order_relaxed);
    const bool current = enabled && (w >> 16) == (t & kTagMask);
    buffer[i] = current ? static_cast<float>(static_cast<std::int16_t>(w & 0xffff) / kFullScale) : 0.0f;
  }
}

}  // namespace

OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef host) {
  mach_timebase_info_data_t timebase{};
  if (mach_timebase_info(&timebase) != KERN_SUCCESS || timebase.numer == 0) return kUnspecified;
  state.ticksPerFrame.store(double(timebase.denom) * 1e9 / double(timebase.numer) / kSampleRate,
                            std::memory_order_relaxed);
  state.origin.exchange(mach_absolute_time());
  state.host.store(host, std::memory_order_release);
  return 0;
}

OSStatus start(AudioServerPlugInDriverRef, AudioObjectID device, std::uint32_t) {
  if (device != kDevice) return kBadDevice;
  Lifecycle held;
  if (state.clients.load() == 0) {
    // A restarted clock comes with a new seed and an empty ring.
    for (auto& slot : state.ring) slot.store(0, std::memory_order_relaxed);
    state.origin.exchange(mach_absolute_time());
    state.generation.fetch_add(1);
  }
  state.clients.fetch_add(1);
  return 0;
}

OSStatus stop(AudioServerPlugInDriverRef, AudioObjectID device, std::uint32_t) {
  if (device != kDevice) return kBadDevice;
  Lifecycle held;
  if (state.clients.load() > 0) state.clients.fetch_sub(1);
  return 0;
}

OSStatus timestamp(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t, double* outSampleTime,
                   std::uint64_t* outHostTime, std::uint64_t* outSeed) {
  const std::uint64_t origin = state.origin.load();
  const double ticksPerFrame = state.ticksPerFrame.load(std::memory_order_relaxed);
  const auto elapsed = static_cast<double>(mach_absolute_time() - origin);
  const double sampleTime = std::floor(elapsed / (ticksPerFrame * kPeriodFrames)) * kPeriodFrames;
  if (outSampleTime) *outSampleTime = sampleTime;
  if (outHostTime) *outHostTime = origin + static_cast<std::uint64_t>(sampleTime * ticksPerFrame);
  if (outSeed) *outSeed = state.generation.load();
  return 0;
}

OSStatus will(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t, std::uint32_t operation, Boolean* outWillDo,
              Boolean* outInPlace) {
  if (outWillDo) *outWillDo = operation == kIOReadInput || operation == kIOWriteMix;
  if (outInPlace) *outInPlace = 1;
  return 0;
}

OSStatus process(AudioServerPlugInDriverRef, AudioObjectID device, AudioObjectID stream, std::uint32_t,
                 std::uint32_t operation, std::uint32_t frames, const AudioServerPlugInIOCycleInfo* cycle,
                 void* mainBuffer, void*) {
  if (device != kDevice || !cycle || !mainBuffer) return kIllegalOperation;
  if (operation == kIOWriteMix && stream == kOutputStream) {
    writeMix(*cycle, frames, static_cast<const float*>(mainBuffer));
  } else if (operation == kIOReadInput && stream == kInputStream) {
    readInput(*cycle, frames, static_cast<float*>(mainBuffer));
  }
  return 0;
}

}  // namespace valtric_microphone
