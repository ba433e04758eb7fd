// The driver's operations, its clock and the loopback, through the real
// built plug-in: directly, and through the audio server's IO cycles.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/audio/microphone_host.hpp"

namespace valtric::testing {
namespace {

using namespace audio_plugin;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t kTicksPerFrame = 500;  // the virtual clock's ticks at 48 kHz

// What the input gives for a frame written as x: 16-bit quantisation,
// clipped, non-finite as silence.
float looped(float x) {
  if (!std::isfinite(x)) return 0.0f;
  if (x >= 1.0f) return 32767.0f / 32768.0f;
  if (x <= -1.0f) return -1.0f;
  return float(int(double(x) * 32768.0)) / 32768.0f;
}

// A test signal with every kind of frame: on the 16-bit grid, between grid
// points, out of range and not finite.
float signal(std::int64_t t) {
  if (t % 997 == 0) return kNaN;
  if (t % 991 == 0) return -kInf;
  if (t % 1000 == 0) return 1.5f;
  if (t % 1013 == 0) return -2.0f;
  if (t % 17 == 0) return 0.30001f;
  return float((t * 7919) % 65536 - 32768) / 32768.0f;
}

class Microphone : public ::testing::Test {
 protected:
  MicrophoneHost host;
  AudioServerPlugInDriverInterface& ops = host.ops();
  AudioServerPlugInDriverRef driver = host.driver();

  struct Stamp {
    double sample;
    std::uint64_t hostTime;
    std::uint64_t seed;
  };
  Stamp stamp() {
    Stamp s{-1, 0, 0};
    EXPECT_EQ(ops.GetZeroTimeStamp(driver, 2, 0, &s.sample, &s.hostTime, &s.seed), 0);
    return s;
  }
  std::uint32_t running() { return host.get(2, kDeviceIsRunning).u32(); }
};

TEST_F(Microphone, LoopsBackBitExactly512FramesLaterAcrossWrapAroundAndRestart) {
  for (int session = 0; session < 2; ++session) {
    SCOPED_TRACE("session " + std::to_string(session));
    LoopbackProbe probe(signal);
    ASSERT_EQ(host.server().attach(kMicrophoneUID, probe), 0);
    constexpr std::uint32_t kCycles = 150;  // more than twice round the 32768-slot ring
    host.server().runCycles(kCycles);
    host.server().detach(kMicrophoneUID, probe);

    const auto recorded = probe.recorded();
    ASSERT_EQ(probe.first(), 0);  // a restarted clock starts at sample time 0
    ASSERT_EQ(recorded.size(), kCycles * 512u);
    for (std::int64_t t = 0; t < std::int64_t(recorded.size()); ++t) {
      const float expected = t < 512 ? 0.0f : looped(signal(t - 512));
      ASSERT_EQ(std::memcmp(&recorded[t], &expected, sizeof expected), 0)
          << "at " << t << ": " << recorded[t] << " for " << expected;
    }
  }
}

TEST_F(Microphone, FramesComeBackAsThePartsConversionGives) {
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  struct Case {
    float written;
    float read;
  } cases[] = {
      {0.5f, 0.5f},
      {1.5f, 32767.0f / 32768},
      {1.0f, 32767.0f / 32768},
      {-2.0f, -1.0f},
      {-1.0f, -1.0f},
      {kInf, 0.0f},
      {-kInf, 0.0f},
      {kNaN, 0.0f},
      {0.0f, 0.0f},
      {-0.00002f, 0.0f},
      {0.99999f, 32767.0f / 32768},
      {-0.30001f, -9830.0f / 32768},
  };
  double t = 1000;
  for (const auto& c : cases) {
    host.writeAt(t, {c.written});
    EXPECT_EQ(host.readAt(t + 512, 1)[0], c.read) << "written " << c.written;
    t += 3;
  }
}

TEST_F(Microphone, SilenceWhereNoFrameOfThatTimeIsInTheRing) {
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  EXPECT_EQ(host.readAt(5000, 4), std::vector<float>(4, 0.0f));  // never written

  host.writeAt(2000, {0.25f});
  host.writeAt(2000 + 32768, {0.75f});  // the same slot, 32768 frames later
  EXPECT_EQ(host.readAt(2512, 1)[0], 0.0f);
  EXPECT_EQ(host.readAt(2512 + 32768, 1)[0], 0.75f);

  // With the output inactive, frames are written as silence, still tagged.
  const AudioObjectPropertyAddress active{kIsActive, kScopeGlobal, 0};
  const std::uint32_t off = 0, on = 1;
  host.writeAt(3000, {0.5f});
  ASSERT_EQ(ops.SetPropertyData(driver, 4, 0, &active, 0, nullptr, 4, &off), 0);
  host.writeAt(3000, {0.5f});
  ASSERT_EQ(ops.SetPropertyData(driver, 4, 0, &active, 0, nullptr, 4, &on), 0);
  EXPECT_EQ(host.readAt(3512, 1)[0], 0.0f);

  // With the input inactive, nothing is read.
  host.writeAt(4000, {0.5f});
  ASSERT_EQ(ops.SetPropertyData(driver, 3, 0, &active, 0, nullptr, 4, &off), 0);
  EXPECT_EQ(host.readAt(4512, 1)[0], 0.0f);
  ASSERT_EQ(ops.SetPropertyData(driver, 3, 0, &active, 0, nullptr, 4, &on), 0);
  EXPECT_EQ(host.readAt(4512, 1)[0], 0.5f);
}

TEST_F(Microphone, ARestartEmptiesTheRingAndMovesTheSeed) {
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  host.writeAt(1000, {0.5f, 0.25f});
  const auto before = stamp();
  ASSERT_EQ(ops.StopIO(driver, 2, 1), 0);
  EXPECT_EQ(host.readAt(1512, 2), (std::vector<float>{0.5f, 0.25f}));  // kept while stopped

  host.server().clock()->advance(12345);
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  EXPECT_EQ(host.readAt(1512, 2), (std::vector<float>{0.0f, 0.0f}));
  const auto after = stamp();
  EXPECT_EQ(after.seed, before.seed + 1);
  EXPECT_EQ(after.sample, 0.0);
  EXPECT_EQ(after.hostTime, host.server().clock()->now());
}

TEST_F(Microphone, ZeroTimeStampsStepByWholePeriods) {
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  const auto origin = stamp();
  EXPECT_EQ(origin.sample, 0.0);
  auto* clock = host.server().clock();
  clock->advance(16384 * kTicksPerFrame - 1);
  EXPECT_EQ(stamp().sample, 0.0);
  EXPECT_EQ(stamp().hostTime, origin.hostTime);
  clock->advance(1);
  EXPECT_EQ(stamp().sample, 16384.0);
  EXPECT_EQ(stamp().hostTime, origin.hostTime + 16384 * kTicksPerFrame);
  clock->advance(3 * 16384 * kTicksPerFrame + 777);
  EXPECT_EQ(stamp().sample, 4 * 16384.0);
  EXPECT_EQ(stamp().seed, origin.seed);
}

TEST_F(Microphone, ClientsCountStartsAndStops) {
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(ops.StopIO(driver, 2, 1), 0);  // no client: nothing changes
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(ops.StartIO(driver, 2, 1), 0);
  const auto first = stamp();
  EXPECT_EQ(ops.StartIO(driver, 2, 2), 0);
  EXPECT_EQ(stamp().seed, first.seed);  // a second client does not restart the clock
  EXPECT_EQ(ops.StopIO(driver, 2, 2), 0);
  EXPECT_EQ(running(), 1u);
  EXPECT_EQ(ops.StopIO(driver, 2, 1), 0);
  EXPECT_EQ(running(), 0u);
  EXPECT_EQ(ops.StartIO(driver, 3, 1), kBadDevice);
  EXPECT_EQ(ops.StopIO(driver, 1, 1), kBadDevice);
  EXPECT_EQ(running(), 0u);
}

TEST_F(Microphone, InitializeRefusesAnUnreadableTimeBaseAndChangesNothing) {
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  auto* clock = host.server().clock();
  clock->advance(20000 * kTicksPerFrame);
  const auto before = stamp();
  for (auto [timebase, readable] :
       {std::pair{mach_timebase_info_data_t{125, 3}, false}, std::pair{mach_timebase_info_data_t{0, 3}, true}}) {
    clock->setTimebase(timebase, readable);
    EXPECT_EQ(ops.Initialize(driver, nullptr), kUnspecified);
    const auto after = stamp();
    EXPECT_EQ(after.sample, before.sample);
    EXPECT_EQ(after.hostTime, before.hostTime);
  }
  // A readable one restarts the clock's origin at now.
  clock->setTimebase({125, 3});
  EXPECT_EQ(ops.Initialize(driver, nullptr), 0);
  EXPECT_EQ(stamp().sample, 0.0);
  EXPECT_EQ(stamp().hostTime, clock->now());
}

TEST_F(Microphone, IOOperationsOnlyReadInputAndWriteMix) {
  for (std::uint32_t op : {kIOThread, kIOCycle, kIOReadInput, kIOConvertInput, kIOProcessInput, kIOProcessOutput,
                           kIOMixOutput, kIOProcessMix, kIOConvertMix, kIOWriteMix}) {
    Boolean willDo = 9, inPlace = 9;
    EXPECT_EQ(ops.WillDoIOOperation(driver, 2, 0, op, &willDo, &inPlace), 0);
    EXPECT_EQ(willDo, op == kIOReadInput || op == kIOWriteMix);
    EXPECT_EQ(inPlace, 1);
    EXPECT_EQ(ops.BeginIOOperation(driver, 2, 0, op, 512, nullptr), 0);
    EXPECT_EQ(ops.EndIOOperation(driver, 2, 0, op, 512, nullptr), 0);
  }
  ASSERT_EQ(ops.StartIO(driver, 2, 1), 0);
  AudioServerPlugInIOCycleInfo cycle{};
  float frames[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  EXPECT_EQ(ops.DoIOOperation(driver, 3, 4, 0, kIOWriteMix, 4, &cycle, frames, nullptr), kIllegalOperation);
  EXPECT_EQ(ops.DoIOOperation(driver, 2, 4, 0, kIOWriteMix, 4, nullptr, frames, nullptr), kIllegalOperation);
  EXPECT_EQ(ops.DoIOOperation(driver, 2, 4, 0, kIOWriteMix, 4, &cycle, nullptr, nullptr), kIllegalOperation);
  // Mismatched stream and operation pairs do nothing.
  EXPECT_EQ(ops.DoIOOperation(driver, 2, 3, 0, kIOWriteMix, 4, &cycle, frames, nullptr), 0);
  EXPECT_EQ(ops.DoIOOperation(driver, 2, 4, 0, kIOReadInput, 4, &cycle, frames, nullptr), 0);
  EXPECT_EQ(frames[0], 0.5f);
  cycle.mInputTime.mSampleTime = 512;
  EXPECT_EQ(ops.DoIOOperation(driver, 2, 3, 0, kIOReadInput, 4, &cycle, frames, nullptr), 0);
  EXPECT_EQ(frames[3], 0.0f);  // nothing was written at 0
}

TEST_F(Microphone, DevicesAreNeitherCreatedNorDestroyedAndOnlyDevice2HasClients) {
  AudioObjectID made = 77;
  EXPECT_EQ(ops.CreateDevice(driver, nullptr, nullptr, &made), kUnsupportedOperation);
  EXPECT_EQ(made, 77u);
  EXPECT_EQ(ops.DestroyDevice(driver, 2), kUnsupportedOperation);
  const AudioServerPlugInClientInfo client{1, 42, 1, nullptr};
  EXPECT_EQ(ops.AddDeviceClient(driver, 2, &client), 0);
  EXPECT_EQ(ops.RemoveDeviceClient(driver, 2, &client), 0);
  EXPECT_EQ(ops.AddDeviceClient(driver, 1, &client), kBadDevice);
  EXPECT_EQ(ops.RemoveDeviceClient(driver, 4, &client), kBadDevice);
  EXPECT_EQ(ops.PerformDeviceConfigurationChange(driver, 2, 1, nullptr), 0);
  EXPECT_EQ(ops.AbortDeviceConfigurationChange(driver, 9, 1, nullptr), 0);
}

class MicrophoneFactory : public Microphone {
 protected:
  void SetUp() override {
    library = dlopen((builtDriverBundle() / "Contents/MacOS/ValtricMicrophone").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    create = reinterpret_cast<AudioServerPlugInFactory>(dlsym(library, "ValtricMicrophoneCreate"));
    ASSERT_NE(create, nullptr);
  }
  void TearDown() override { dlclose(library); }
  // The reference count, read without changing it.
  ULONG references() {
    ops.AddRef(driver);
    return ops.Release(driver);
  }

  void* library = nullptr;
  AudioServerPlugInFactory create = nullptr;
};

TEST_F(MicrophoneFactory, HandsOutTheDriverOnlyForThePlugInType) {
  const ULONG count = references();
  CFUUIDRef type = CFUUIDCreateFromUUIDBytes(nullptr, kPlugInType);
  CFUUIDRef other = CFUUIDCreateFromUUIDBytes(nullptr, kDriverInterface);
  EXPECT_EQ(create(nullptr, type), driver);
  EXPECT_EQ(create(nullptr, other), nullptr);
  EXPECT_EQ(create(nullptr, nullptr), nullptr);
  EXPECT_EQ(references(), count);
  CFRelease(type);
  CFRelease(other);
}

TEST_F(MicrophoneFactory, QueryInterfaceCountsWhatItHandsOut) {
  const ULONG count = references();
  EXPECT_EQ(ops.QueryInterface(driver, kDriverInterface, nullptr), kNullPointer);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(ops.QueryInterface(driver, kPlugInType, &out), kNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(ops.QueryInterface(driver, kUnknownInterface, &out), 0);
  EXPECT_EQ(out, driver);
  EXPECT_EQ(ops.QueryInterface(driver, kDriverInterface, &out), 0);
  EXPECT_EQ(out, driver);
  EXPECT_EQ(references(), count + 2);
  EXPECT_EQ(ops.Release(driver), count + 1);
  EXPECT_EQ(ops.Release(driver), count);
}

TEST_F(MicrophoneFactory, ReleaseStopsAtZero) {
  ULONG count = references();
  while (count > 0) EXPECT_EQ(ops.Release(driver), --count);
  EXPECT_EQ(ops.Release(driver), 0u);
  EXPECT_EQ(ops.Release(driver), 0u);
  EXPECT_EQ(ops.AddRef(driver), 1u);  // the server's own reference, given back
}

}  // namespace
}  // namespace valtric::testing
