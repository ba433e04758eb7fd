// The ring of samples between the phone's voice and the microphone's output queue.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/audio_system.hpp"

namespace valtric::voice {

// The samples between the thread that receives the phone's voice and the
// output queue's buffer callback: a ring of 16-bit little-endian mono samples
// at 48 kHz in which the newest audio always wins. The callback only tries
// the lock and plays silence rather than wait.
class MicrophoneSamples {
 public:
  static constexpr std::size_t tick = 960;         // bytes in one queue buffer: 10 ms
  static constexpr std::size_t capacity = 15360;   // 160 ms
  static constexpr std::size_t primeBytes = 2880;  // 30 ms buffered before playback starts

  // Keeps the last `capacity` bytes of an even-sized message of at least
  // 2 bytes; anything else is dropped.
  void append(std::span<const std::uint8_t> data);
  // Fills the first `tick` bytes of the buffer (at least that large).
  void read(std::span<std::uint8_t> buffer);
  // Reads into the buffer and hands it back to the queue; an enqueue error
  // marks the samples failed.
  void refill(platform::AudioOutputQueue& queue, platform::AudioQueueBuffer& buffer);
  void reset();
  bool healthy();

  // The ring's lock, for the bridge's reset and for tests that hold it.
  std::mutex& lock() { return lock_; }

 private:
  std::mutex lock_;
  std::array<std::uint8_t, capacity> bytes_{};
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool primed_ = false;
  bool failed_ = false;
};

}  // namespace valtric::voice
