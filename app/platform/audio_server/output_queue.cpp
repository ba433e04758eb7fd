#include "platform/audio_server/output_queue.hpp"

#include <algorithm>
#include <cstring>

namespace valtric::platform::audio_server {
namespace {

constexpr AudioStatus kQueueInvalidBuffer = -66687;
constexpr AudioStatus kQueueBufferEmpty = -66686;
constexpr AudioStatus kQueueInvalidDevice = -66680;
constexpr AudioStatus kQueueCannotStart = -66681;
constexpr AudioStatus kQueueAllocation = -66684;
constexpr AudioStatus kQueueEnqueue = -66685;
constexpr float kFullScale = 32768.0f;

}  // namespace

ServerOutputQueue::ServerOutputQueue(AudioServer& server, AudioQueueCallback callback, void* user, ServerFaults faults)
    : server_(server), callback_(callback), user_(user), faults_(std::move(faults)) {}

ServerOutputQueue::~ServerOutputQueue() { stop(); }

AudioStatus ServerOutputQueue::setCurrentDevice(const std::string& uid) {
  if (faults_.bind != 0) return faults_.bind;
  if (server_.device(uid) == 0) return kQueueInvalidDevice;
  std::lock_guard<std::mutex> held(mutex_);
  device_ = uid;
  return 0;
}

std::optional<std::string> ServerOutputQueue::currentDevice() {
  if (faults_.boundReadsBack) return faults_.boundReadsBack;
  std::lock_guard<std::mutex> held(mutex_);
  return device_;
}

std::optional<std::uint32_t> ServerOutputQueue::isRunning() {
  if (auto forced = server_.faults().runningReadsAs) return forced;
  std::lock_guard<std::mutex> held(mutex_);
  return running_ ? 1 : 0;
}

AudioStatus ServerOutputQueue::allocateBuffer(std::uint32_t bytes, AudioQueueBuffer*& buffer) {
  std::lock_guard<std::mutex> held(mutex_);
  buffer = nullptr;
  if (++allocations_ == faults_.allocationFailing || bytes == 0) return kQueueAllocation;
  auto slot = std::make_unique<Slot>();
  slot->storage.resize(bytes);
  slot->header = {slot->storage.data(), bytes, 0};
  buffer = &slot->header;
  slots_.push_back(std::move(slot));
  return 0;
}

AudioStatus ServerOutputQueue::enqueue(AudioQueueBuffer& buffer) {
  std::lock_guard<std::mutex> held(mutex_);
  const bool ours = std::any_of(slots_.begin(), slots_.end(), [&](const auto& s) { return &s->header == &buffer; });
  if (!ours || buffer.byteSize > buffer.capacity) return kQueueInvalidBuffer;
  if (buffer.byteSize == 0) return kQueueBufferEmpty;
  if (++enqueues_ == faults_.enqueueFailing) return kQueueEnqueue;
  queued_.push_back(&buffer);
  return 0;
}

AudioStatus ServerOutputQueue::start() {
  if (auto status = server_.faults().start; status != 0) return status;
  std::optional<std::string> device;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (running_) return 0;
    device = device_;
  }
  DeviceIO* io = device ? server_.ioFor(*device) : nullptr;
  if (io && io->attach(*this) != 0) return kQueueCannotStart;
  {
    std::lock_guard<std::mutex> held(mutex_);
    io_ = io;
    running_ = true;
  }
  if (auto hook = server_.faults().afterQueueStart) hook();
  return 0;
}

AudioStatus ServerOutputQueue::stop() {
  DeviceIO* io = nullptr;
  {
    std::lock_guard<std::mutex> held(mutex_);
    io = io_;
    io_ = nullptr;
    running_ = false;
  }
  if (io) io->detach(*this);
  std::lock_guard<std::mutex> held(mutex_);
  queued_.clear();
  offset_ = 0;
  return 0;
}

void ServerOutputQueue::output(double, std::span<float> mix) {
  std::size_t frame = 0;
  while (frame < mix.size()) {
    AudioQueueBuffer* played = nullptr;
    {
      std::lock_guard<std::mutex> held(mutex_);
      if (queued_.empty()) return;
      AudioQueueBuffer& front = *queued_.front();
      const auto* bytes = static_cast<const std::uint8_t*>(front.data);
      while (frame < mix.size() && offset_ + 1 < front.byteSize) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes + offset_, sizeof sample);
        mix[frame++] += sample / kFullScale;
        offset_ += sizeof sample;
      }
      if (offset_ + 1 >= front.byteSize) {
        played = &front;
        queued_.pop_front();
        offset_ = 0;
      }
    }
    if (played) callback_(user_, *this, *played);
  }
}

}  // namespace valtric::platform::audio_server
