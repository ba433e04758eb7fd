// The built virtual microphone, hosted by an audio server of the test's own
// on a virtual host clock, and direct calls into its driver.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <span>
#include <vector>

#include "platform/audio_server/audio_server.hpp"

namespace valtric::testing {

inline constexpr const char* kMicrophoneUID = "ValtricLiveMicrophone_UID";

// The bundle the build makes, in the built-in plug-ins folder beside the
// program's folder.
inline std::filesystem::path builtDriverBundle() {
  return std::filesystem::path(VALTRIC_BINARY_DIR) / "PlugIns" / "ValtricMicrophone.driver";
}

inline platform::audio_server::ServerOptions virtualServer(std::vector<std::filesystem::path> bundles = {
                                                               builtDriverBundle()}) {
  return {.bundles = std::move(bundles), .plugInFolder = std::nullopt, .virtualTime = true};
}

// One answer of GetPropertyData.
struct PropertyRead {
  OSStatus status = 0;
  std::uint32_t size = 0;
  std::vector<std::uint8_t> bytes;  // the caller's buffer afterwards

  std::uint32_t u32() const {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data(), std::min<std::size_t>(sizeof v, bytes.size()));
    return v;
  }
  std::vector<AudioObjectID> ids() const {
    std::vector<AudioObjectID> v(size / 4);
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
  }
  CFStringRef string() const {
    CFStringRef s = nullptr;
    std::memcpy(&s, bytes.data(), sizeof s);
    return s;
  }
};

class MicrophoneHost {
 public:
  MicrophoneHost() : server_(virtualServer()), driver_(server_.driver(kMicrophoneUID)) {
    if (!driver_) throw std::runtime_error("the built microphone offers no device");
  }

  platform::audio_server::AudioServer& server() { return server_; }
  AudioServerPlugInDriverRef driver() const { return driver_; }
  AudioServerPlugInDriverInterface& ops() const { return **driver_; }

  // GetPropertyData into a buffer of `buffer` bytes filled with 0xEE.
  PropertyRead get(AudioObjectID object, AudioObjectPropertySelector selector, std::uint32_t buffer = 64,
                   AudioObjectPropertyScope scope = audio_plugin::kScopeGlobal, std::uint32_t qualifierSize = 0,
                   const void* qualifier = nullptr) const {
    const AudioObjectPropertyAddress address{selector, scope, 7};
    PropertyRead r;
    r.bytes.assign(buffer, 0xEE);
    r.status =
        ops().GetPropertyData(driver_, object, 0, &address, qualifierSize, qualifier, buffer, &r.size, r.bytes.data());
    return r;
  }

  // One IO operation on the device with both times at `sampleTime`.
  OSStatus io(std::uint32_t operation, AudioObjectID stream, double sampleTime, std::span<float> frames) const {
    AudioServerPlugInIOCycleInfo cycle{};
    cycle.mInputTime.mSampleTime = sampleTime;
    cycle.mOutputTime.mSampleTime = sampleTime;
    return ops().DoIOOperation(driver_, 2, stream, 0, operation, static_cast<std::uint32_t>(frames.size()), &cycle,
                               frames.data(), nullptr);
  }
  std::vector<float> readAt(double sampleTime, std::size_t frames) const {
    std::vector<float> out(frames, -7.0f);
    io(audio_plugin::kIOReadInput, 3, sampleTime, out);
    return out;
  }
  void writeAt(double sampleTime, std::vector<float> frames) const {
    io(audio_plugin::kIOWriteMix, 4, sampleTime, frames);
  }

 private:
  platform::audio_server::AudioServer server_;
  AudioServerPlugInDriverRef driver_;
};

// An IO client that plays frames given by sample time and records what the
// input gave, by sample time.
class LoopbackProbe : public platform::audio_server::IOClient {
 public:
  explicit LoopbackProbe(std::function<float(std::int64_t)> source = {}) : source_(std::move(source)) {}

  void output(double sampleTime, std::span<float> mix) override {
    if (!source_) return;
    for (std::size_t i = 0; i < mix.size(); ++i) mix[i] += source_(static_cast<std::int64_t>(sampleTime) + i);
  }
  void input(double sampleTime, std::span<const float> frames) override {
    std::lock_guard<std::mutex> held(mutex_);
    if (recorded_.empty()) first_ = static_cast<std::int64_t>(sampleTime);
    recorded_.insert(recorded_.end(), frames.begin(), frames.end());
  }

  // The frames recorded so far and the sample time of the first.
  std::vector<float> recorded() const {
    std::lock_guard<std::mutex> held(mutex_);
    return recorded_;
  }
  std::int64_t first() const {
    std::lock_guard<std::mutex> held(mutex_);
    return first_;
  }
  void clear() {
    std::lock_guard<std::mutex> held(mutex_);
    recorded_.clear();
  }

 private:
  std::function<float(std::int64_t)> source_;
  mutable std::mutex mutex_;
  std::vector<float> recorded_;
  std::int64_t first_ = 0;
};

}  // namespace valtric::testing
