#include "platform/audio_server/device_io.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace valtric::platform::audio_server {
namespace {

using namespace audio_plugin;

AudioServerPlugInClientInfo clientInfo(std::uint32_t id) { return {id, 0, 1, nullptr}; }

}  // namespace

DeviceIO::DeviceIO(AudioServerPlugInDriverRef driver, HostedDevice device, VirtualHostClock* clock)
    : driver_(driver), device_(std::move(device)), clock_(clock), frames_(kCycleFrames) {
  mach_timebase_info_data_t timebase{};
  if (mach_timebase_info(&timebase) == KERN_SUCCESS && timebase.numer != 0 && device_.sampleRate > 0)
    ticksPerFrame_ = double(timebase.denom) * 1e9 / double(timebase.numer) / device_.sampleRate;
}

DeviceIO::~DeviceIO() {
  std::vector<IOClient*> left;
  {
    std::lock_guard<std::mutex> held(mutex_);
    for (auto& [client, id] : clients_) left.push_back(client);
  }
  for (IOClient* client : left) detach(*client);
}

std::int32_t DeviceIO::attach(IOClient& client) {
  std::lock_guard<std::mutex> serial(lifecycle_);
  const std::uint32_t id = nextClient_++;
  const auto info = clientInfo(id);
  (*driver_)->AddDeviceClient(driver_, device_.object, &info);
  const OSStatus status = (*driver_)->StartIO(driver_, device_.object, id);
  if (status != 0) {
    (*driver_)->RemoveDeviceClient(driver_, device_.object, &info);
    return status;
  }
  std::lock_guard<std::mutex> held(mutex_);
  clients_[&client] = id;
  if (!thread_.joinable()) {
    anchor();
    stopping_ = false;
    thread_ = std::thread([this] { loop(); });
  }
  return 0;
}

void DeviceIO::detach(IOClient& client) {
  std::lock_guard<std::mutex> serial(lifecycle_);
  std::thread ending;
  std::uint32_t id = 0;
  {
    std::lock_guard<std::mutex> held(mutex_);
    auto it = clients_.find(&client);
    if (it == clients_.end()) return;
    id = it->second;
    clients_.erase(it);
    if (clients_.empty()) {
      stopping_ = true;
      ending = std::move(thread_);
    }
  }
  wake_.notify_all();
  done_.notify_all();
  if (ending.joinable()) ending.join();
  const auto info = clientInfo(id);
  (*driver_)->StopIO(driver_, device_.object, id);
  (*driver_)->RemoveDeviceClient(driver_, device_.object, &info);
}

bool DeviceIO::running() const {
  std::lock_guard<std::mutex> held(mutex_);
  return !clients_.empty();
}

void DeviceIO::runCycles(std::uint32_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!clock_ || clients_.empty()) return;
  pending_ += count;
  wake_.notify_all();
  done_.wait(lock, [&] { return pending_ == 0 || stopping_; });
}

void DeviceIO::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (clock_) {
      wake_.wait(lock, [&] { return stopping_ || pending_ > 0; });
      if (stopping_) break;
      clock_->advanceTo(due());
      cycle();
      if (--pending_ == 0) done_.notify_all();
      continue;
    }
    const std::uint64_t target = due();
    const std::uint64_t now = mach_absolute_time();
    if (now < target) {
      // The host clock is the system's monotonic clock in nanoseconds here.
      wake_.wait_for(lock, std::chrono::nanoseconds(target - now), [&] { return stopping_; });
      continue;
    }
    cycle();
  }
  pending_ = 0;
  done_.notify_all();
}

void DeviceIO::anchor() {
  double sample = 0;
  std::uint64_t host = 0, seed = 0;
  (*driver_)->GetZeroTimeStamp(driver_, device_.object, 0, &sample, &host, &seed);
  seed_ = seed;
  anchorSample_ = sample;
  anchorHost_ = host;
  next_ = sample;
}

// The host time at which the frames of the next cycle have all passed.
std::uint64_t DeviceIO::due() const {
  return anchorHost_ + static_cast<std::uint64_t>(std::ceil((next_ + kCycleFrames - anchorSample_) * ticksPerFrame_));
}

void DeviceIO::cycle() {
  double sample = 0;
  std::uint64_t host = 0, seed = 0;
  (*driver_)->GetZeroTimeStamp(driver_, device_.object, 0, &sample, &host, &seed);
  if (seed != seed_) anchor();

  AudioServerPlugInIOCycleInfo info{};
  info.mIOCycleCounter = ++cycles_;
  info.mNominalIOBufferFrameSize = kCycleFrames;
  info.mCurrentTime = {next_ + kCycleFrames, mach_absolute_time(), 1.0, 0, 0};
  info.mInputTime = {next_, 0, 1.0, 0, 0};
  info.mOutputTime = {next_, 0, 1.0, 0, 0};
  const std::span<float> frames(frames_);

  if (const HostedStream* in = device_.stream(true)) {
    std::fill(frames.begin(), frames.end(), 0.0f);
    operate(kIOReadInput, *in, info, frames);
    for (auto& [client, id] : clients_) client->input(next_, frames);
  }
  if (const HostedStream* out = device_.stream(false)) {
    std::fill(frames.begin(), frames.end(), 0.0f);
    for (auto& [client, id] : clients_) client->output(next_, frames);
    operate(kIOWriteMix, *out, info, frames);
  }
  next_ += kCycleFrames;
}

void DeviceIO::operate(std::uint32_t operation, const HostedStream& stream, const AudioServerPlugInIOCycleInfo& info,
                       std::span<float> buffer) {
  Boolean willDo = 0, inPlace = 0;
  (*driver_)->WillDoIOOperation(driver_, device_.object, 0, operation, &willDo, &inPlace);
  if (!willDo) return;
  const auto frames = static_cast<std::uint32_t>(buffer.size());
  (*driver_)->BeginIOOperation(driver_, device_.object, 0, operation, frames, &info);
  (*driver_)->DoIOOperation(driver_, device_.object, stream.object, 0, operation, frames, &info, buffer.data(),
                            nullptr);
  (*driver_)->EndIOOperation(driver_, device_.object, 0, operation, frames, &info);
}

}  // namespace valtric::platform::audio_server
