// The virtual microphone: its objects, the data contract with the program
// that plays into it, and the process-wide state its operations share.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

#include "host_interface/audio_server_plugin.hpp"

namespace valtric_microphone {

using namespace audio_plugin;

inline constexpr AudioObjectID kPlugIn = 1;
inline constexpr AudioObjectID kDevice = 2;
inline constexpr AudioObjectID kInputStream = 3;
inline constexpr AudioObjectID kOutputStream = 4;

inline constexpr double kSampleRate = 48000.0;
inline constexpr std::uint32_t kInputLatency = 512;
inline constexpr std::uint32_t kPeriodFrames = 16384;  // frames between zero time stamps

inline constexpr AudioStreamBasicDescription kFormat{
    kSampleRate, kFormatLinearPCM, kFormatFlagIsFloat | kFormatFlagIsPacked, 4, 1, 4, 1, 32, 0};
inline constexpr AudioStreamRangedDescription kRangedFormat{kFormat, {kSampleRate, kSampleRate}};
static_assert(sizeof kFormat == 40 && sizeof kRangedFormat == 56);

// The loopback ring: each slot holds the low 48 bits of the sample time it
// was written for above a signed 16-bit sample.
inline constexpr std::uint32_t kRingSlots = 32768;
inline constexpr std::uint64_t kRingMask = kRingSlots - 1;
inline constexpr std::uint64_t kTagMask = 0xFFFF'FFFF'FFFFull;

struct State {
  std::atomic<std::uint32_t> references{1};
  std::atomic<std::uint8_t> inputEnabled{1};
  std::atomic<std::uint8_t> outputEnabled{1};
  pthread_mutex_t lifecycle = PTHREAD_MUTEX_INITIALIZER;  // serialises StartIO and StopIO
  std::atomic<double> ticksPerFrame{0};
  std::atomic<std::uint64_t> origin{0};  // host time of sample time 0
  std::atomic<AudioServerPlugInHostRef> host{nullptr};
  std::atomic<std::uint32_t> clients{0};
  std::atomic<std::uint64_t> generation{0};  // seed of the zero time stamps
  std::atomic<std::uint64_t> ring[kRingSlots]{};
};

extern State state;
extern AudioServerPlugInDriverInterface* instance;

// Property operations.
Boolean has(AudioServerPlugInDriverRef, AudioObjectID, std::int32_t, const AudioObjectPropertyAddress*);
OSStatus settable(AudioServerPlugInDriverRef, AudioObjectID, std::int32_t, const AudioObjectPropertyAddress*, Boolean*);
OSStatus sizeOf(AudioServerPlugInDriverRef, AudioObjectID, std::int32_t, const AudioObjectPropertyAddress*,
                std::uint32_t, const void*, std::uint32_t*);
OSStatus get(AudioServerPlugInDriverRef, AudioObjectID, std::int32_t, const AudioObjectPropertyAddress*, std::uint32_t,
             const void*, std::uint32_t, std::uint32_t*, void*);
OSStatus set(AudioServerPlugInDriverRef, AudioObjectID, std::int32_t, const AudioObjectPropertyAddress*, std::uint32_t,
             const void*, std::uint32_t, const void*);

// Clock and IO.
OSStatus initialize(AudioServerPlugInDriverRef, AudioServerPlugInHostRef);
OSStatus start(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t);
OSStatus stop(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t);
OSStatus timestamp(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t, double*, std::uint64_t*, std::uint64_t*);
OSStatus will(AudioServerPlugInDriverRef, AudioObjectID, std::uint32_t, std::uint32_t, Boolean*, Boolean*);
OSStatus process(AudioServerPlugInDriverRef, AudioObjectID, AudioObjectID, std::uint32_t, std::uint32_t, std::uint32_t,
                 const AudioServerPlugInIOCycleInfo*, void*, void*);

}  // namespace valtric_microphone
