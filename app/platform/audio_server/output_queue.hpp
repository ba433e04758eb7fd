// Output queues of the simulated audio server.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_server/audio_server.hpp"

namespace valtric::platform::audio_server {

// An output queue of 16-bit mono samples. Started on a plug-in device it is
// one of the device's IO clients: each cycle takes frames from the queued
// buffers (as floats, sample ÷ 32768), and each buffer that has played goes
// back to the callback, on the device's IO thread.
class ServerOutputQueue final : public AudioOutputQueue, public IOClient {
 public:
  ServerOutputQueue(AudioServer& server, AudioQueueCallback callback, void* user, ServerFaults faults);
  ~ServerOutputQueue() override;

  AudioStatus setCurrentDevice(const std::string& uid) override;
  std::optional<std::string> currentDevice() override;
  std::optional<std::uint32_t> isRunning() override;
  AudioStatus allocateBuffer(std::uint32_t bytes, AudioQueueBuffer*& buffer) override;
  AudioStatus enqueue(AudioQueueBuffer& buffer) override;
  AudioStatus start() override;
  AudioStatus stop() override;

  void output(double sampleTime, std::span<float> mix) override;

 private:
  struct Slot {
    AudioQueueBuffer header;
    std::vector<std::uint8_t> storage;
  };

  AudioServer& server_;
  AudioQueueCallback callback_;
  void* user_;
  const ServerFaults faults_;

  std::mutex mutex_;
  std::optional<std::string> device_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::deque<AudioQueueBuffer*> queued_;
  std::size_t offset_ = 0;  // bytes of the front buffer already played
  int allocations_ = 0;
  int enqueues_ = 0;
  bool running_ = false;
  DeviceIO* io_ = nullptr;  // while started on a plug-in device
};

}  // namespace valtric::platform::audio_server
