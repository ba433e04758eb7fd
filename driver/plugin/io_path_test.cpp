// The IO path of the plug-in allocates nothing and takes no lock. This
// program replaces the allocator and the mutex entry points with counting
// ones, so every call the plug-in makes on the counting thread is seen.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>

#include "tests/support/audio/microphone_host.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;

using MutexLock = int (*)(pthread_mutex_t*);
// The C library's own, found before any test runs.
const MutexLock libraryLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  if (counting) ++allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  if (counting) ++allocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  if (counting) ++allocations;
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  if (counting) ++allocations;
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (counting) ++allocations;
  *out = __libc_memalign(alignment, size);
  return *out ? 0 : ENOMEM;
}
int pthread_mutex_lock(pthread_mutex_t* mutex) {
  if (counting) ++locks;
  return libraryLock(mutex);
}

}  // extern "C"

namespace valtric::testing {
namespace {

using namespace audio_plugin;

struct Counted {
  long allocations;
  long locks;
};

template <class F>
Counted count(F&& work) {
  allocations = locks = 0;
  counting = true;
  work();
  counting = false;
  return {allocations, locks};
}

TEST(MicrophoneIOPath, AllocatesNothingAndTakesNoLock) {
  MicrophoneHost host;
  auto& ops = host.ops();
  auto driver = host.driver();

  // The counters see what the plug-in and its host library do.
  const auto seen = count([&] {
    ops.StartIO(driver, 2, 1);
    CFRelease(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8));
  });
  ASSERT_GE(seen.locks, 1);
  ASSERT_GE(seen.allocations, 1);

  std::vector<float> played(512, 0.25f), read(512, -1.0f);
  AudioServerPlugInIOCycleInfo cycle{};
  const auto io = count([&] {
    for (std::uint32_t n = 0; n < 200; ++n) {  // round the ring three times
      double sample = 0;
      std::uint64_t hostTime = 0, seed = 0;
      ops.GetZeroTimeStamp(driver, 2, 0, &sample, &hostTime, &seed);
      cycle.mInputTime.mSampleTime = cycle.mOutputTime.mSampleTime = n * 512.0;
      for (std::uint32_t op : {kIOReadInput, kIOWriteMix}) {
        Boolean willDo = 0, inPlace = 0;
        ops.WillDoIOOperation(driver, 2, 0, op, &willDo, &inPlace);
        ops.BeginIOOperation(driver, 2, 0, op, 512, &cycle);
        const bool input = op == kIOReadInput;
        ops.DoIOOperation(driver, 2, input ? 3 : 4, 0, op, 512, &cycle, input ? read.data() : played.data(), nullptr);
        ops.EndIOOperation(driver, 2, 0, op, 512, &cycle);
      }
    }
  });
  EXPECT_EQ(io.allocations, 0);
  EXPECT_EQ(io.locks, 0);
  EXPECT_EQ(read, played);  // the loop did run: the input gave back what was written
}

}  // namespace
}  // namespace valtric::testing
