#include "voice/microphone_samples.hpp"

#include <algorithm>
#include <cstring>

namespace valtric::voice {

void MicrophoneSamples::append(std::span<const std::uint8_t> data) {
  if (data.size() < 2 || data.size() % 2 != 0) return;
  const auto kept = data.last(std::min(capacity, data.size()));
  std::lock_guard<std::mutex> held(lock_);
  std::size_t at = (head_ + count_) % capacity;
  const std::size_t first = std::min(kept.size(), capacity - at);
  std::memcpy(bytes_.data() + at, kept.data(), first);
  std::memcpy(bytes_.data(), kept.data() + first, kept.size() - first);
  count_ += kept.size();
  if (count_ > capacity) {
    head_ = (head_ + count_ - capacity) % capacity;
    count_ = capacity;
  }
}

void MicrophoneSamples::read(std::span<std::uint8_t> buffer) {
  const auto out = buffer.first(tick);
  std::fill(out.begin(), out.end(), 0);
  std::unique_lock<std::mutex> held(lock_, std::try_to_lock);
  if (!held.owns_lock()) return;
  if (!primed_ && count_ < primeBytes) return;
  primed_ = count_ >= tick;
  const std::size_t n = std::min(count_, tick);
  const std::size_t first = std::min(n, capacity - head_);
  std::memcpy(out.data(), bytes_.data() + head_, first);
  std::memcpy(out.data() + first, bytes_.data(), n - first);
  count_ -= n;
  head_ = (head_ + n) % capacity;
}

void MicrophoneSamples::refill(platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer) {
  const bool fits = buffer.data && buffer.capacity >= tick;
  if (fits) {
    read({static_cast<std::uint8_t*>(buffer.data), buffer.capacity});
    buffer.byteSize = tick;
  }
  if (!fits || queue.enqueue(buffer) != 0) {
    std::lock_guard<std::mutex> held(lock_);
    failed_ = true;
  }
}

void MicrophoneSamples::reset() {
  std::lock_guard<std::mutex> held(lock_);
  head_ = 0;
  count_ = 0;
  primed_ = false;
  failed_ = false;
  bytes_.fill(0);
}

bool MicrophoneSamples::healthy() {
  std::lock_guard<std::mutex> held(lock_);
  return !failed_;
}

}  // namespace valtric::voice
