// The IO cycles of one device of the simulated audio server.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/audio_server/driver_objects.hpp"
#include "platform/audio_server/host_clock.hpp"

namespace valtric::platform::audio_server {

// Something that takes part in a device's IO cycles. Both calls run on the
// device's IO thread.
class IOClient {
 public:
  virtual ~IOClient() = default;
  // Adds this client's frames for the cycle whose first output frame is at
  // `sampleTime` into `mix`.
  virtual void output(double sampleTime, std::span<float> mix) {
    (void)sampleTime;
    (void)mix;
  }
  // The frames the device's input stream gave for the cycle whose first
  // input frame is at `sampleTime`.
  virtual void input(double sampleTime, std::span<const float> frames) {
    (void)sampleTime;
    (void)frames;
  }
};

// The IO of one plug-in device: while it has clients, a thread of its own
// runs IO cycles of 512 frames: the input stream is read, then the clients'
// mix is written to the output stream. With a virtual host clock the cycles
// run only when asked for and move the clock; otherwise they follow the
// host clock.
class DeviceIO {
 public:
  static constexpr std::uint32_t kCycleFrames = 512;

  DeviceIO(AudioServerPlugInDriverRef driver, HostedDevice device, VirtualHostClock* clock);
  ~DeviceIO();

  DeviceIO(const DeviceIO&) = delete;
  DeviceIO& operator=(const DeviceIO&) = delete;

  const HostedDevice& device() const { return device_; }

  // Adds a client and starts IO for it: the plug-in's StartIO status.
  std::int32_t attach(IOClient& client);
  // Stops IO for the client and removes it; a running cycle ends first, and
  // no call reaches the client afterwards.
  void detach(IOClient& client);
  bool running() const;

  // Virtual clock only: runs that many cycles and returns when they have run.
  void runCycles(std::uint32_t count);

 private:
  void loop();
  void anchor();
  std::uint64_t due() const;
  void cycle();
  void operate(std::uint32_t operation, const HostedStream& stream, const AudioServerPlugInIOCycleInfo& info,
               std::span<float> buffer);

  AudioServerPlugInDriverRef driver_;
  HostedDevice device_;
  VirtualHostClock* clock_;
  double ticksPerFrame_ = 0;

  std::mutex lifecycle_;  // serialises attach and detach
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::map<IOClient*, std::uint32_t> clients_;
  std::uint32_t nextClient_ = 1;
  std::thread thread_;
  bool stopping_ = false;
  std::uint32_t pending_ = 0;

  std::uint64_t seed_ = 0;
  double anchorSample_ = 0;
  std::uint64_t anchorHost_ = 0;
  double next_ = 0;
  std::uint64_t cycles_ = 0;
  std::vector<float> frames_;
};

}  // namespace valtric::platform::audio_server
