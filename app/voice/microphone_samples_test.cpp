#include "voice/microphone_samples.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

namespace valtric::voice {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes pattern(std::size_t size, std::uint8_t seed = 1) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = std::uint8_t(seed + i * 7 + i / 251);
  return b;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t size) {
  return Bytes(b.begin() + from, b.begin() + from + size);
}

Bytes silence(std::size_t size) { return Bytes(size, 0); }

// One buffer as the callback plays it.
Bytes played(MicrophoneSamples& samples) {
  Bytes buffer(MicrophoneSamples::tick, 0xEE);
  samples.read(buffer);
  return buffer;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes c = a;
  c.insert(c.end(), b.begin(), b.end());
  return c;
}

// An output queue that only counts what is handed back to it.
class CountingQueue final : public platform::AudioOutputQueue {
 public:
  platform::AudioStatus enqueueStatus = 0;
  int enqueued = 0;

  platform::AudioStatus setCurrentDevice(const std::string&) override { return 0; }
  std::optional<std::string> currentDevice() override { return std::nullopt; }
  std::optional<std::uint32_t> isRunning() override { return 0; }
  platform::AudioStatus allocateBuffer(std::uint32_t, platform::AudioQueueBuffer*&) override { return -1; }
  platform::AudioStatus enqueue(platform::AudioQueueBuffer&) override {
    ++enqueued;
    return enqueueStatus;
  }
  platform::AudioStatus start() override { return 0; }
  platform::AudioStatus stop() override { return 0; }
};

TEST(MicrophoneSamples, OddOrTinyMessagesAreDropped) {
  MicrophoneSamples samples;
  for (std::size_t size : {0, 1, 3, 2881}) samples.append(pattern(size));
  EXPECT_EQ(played(samples), silence(960));
  samples.append(pattern(2880));
  EXPECT_EQ(played(samples), slice(pattern(2880), 0, 960));
}

TEST(MicrophoneSamples, PlaybackWaitsFor30msThenPlaysUntilItRunsDry) {
  MicrophoneSamples samples;
  const Bytes audio = pattern(4000);
  samples.append(slice(audio, 0, 2878));
  EXPECT_EQ(played(samples), silence(960));  // 2878 bytes: not yet primed
  samples.append(slice(audio, 2878, 2));
  EXPECT_EQ(played(samples), slice(audio, 0, 960));  // 2880: plays, 1920 left
  EXPECT_EQ(played(samples), slice(audio, 960, 960));
  samples.append(slice(audio, 2880, 500));  // 960 + 500 left: still primed
  EXPECT_EQ(played(samples), slice(audio, 1920, 960));
  // 500 left: those, then silence, and the primed state ends.
  EXPECT_EQ(played(samples), concat(slice(audio, 2880, 500), silence(460)));
  samples.append(slice(audio, 0, 2000));
  EXPECT_EQ(played(samples), silence(960));
  samples.append(slice(audio, 2000, 880));
  EXPECT_EQ(played(samples), slice(audio, 0, 960));
}

TEST(MicrophoneSamples, KeepsOnlyTheNewest160ms) {
  MicrophoneSamples samples;
  const Bytes big = pattern(20000, 3);
  samples.append(big);  // only its last 15360 bytes
  for (std::size_t at = 20000 - 15360; at < 20000; at += 960) ASSERT_EQ(played(samples), slice(big, at, 960));
  EXPECT_EQ(played(samples), silence(960));

  // Across the ring's end: the oldest bytes give way to the newest.
  const Bytes first = pattern(15000, 5), second = pattern(1000, 9);
  samples.append(first);
  samples.append(second);
  const Bytes kept = concat(slice(first, 640, 15000 - 640), second);
  for (std::size_t at = 0; at < kept.size(); at += 960) ASSERT_EQ(played(samples), slice(kept, at, 960));
}

TEST(MicrophoneSamples, TheCallbackPlaysSilenceWhileTheLockIsHeld) {
  MicrophoneSamples samples;
  const Bytes audio = pattern(2880);
  samples.append(audio);
  std::unique_lock<std::mutex> held(samples.lock());
  auto reading = std::async(std::launch::async, [&] { return played(samples); });
  ASSERT_EQ(reading.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the callback waited";
  EXPECT_EQ(reading.get(), silence(960));
  held.unlock();
  EXPECT_EQ(played(samples), slice(audio, 0, 960));  // nothing was taken meanwhile
}

TEST(MicrophoneSamples, RefillHandsBackTheBufferAndRemembersAFailure) {
  MicrophoneSamples samples;
  CountingQueue queue;
  Bytes storage(960, 0xEE);
  platform::AudioQueueBuffer buffer{storage.data(), 960, 0};
  samples.append(pattern(2880));
  samples.refill(queue, buffer);
  EXPECT_EQ(buffer.byteSize, 960u);
  EXPECT_EQ(storage, slice(pattern(2880), 0, 960));
  EXPECT_TRUE(samples.healthy());

  queue.enqueueStatus = -66685;
  samples.refill(queue, buffer);
  EXPECT_EQ(queue.enqueued, 2);
  EXPECT_FALSE(samples.healthy());
  samples.reset();
  EXPECT_TRUE(samples.healthy());
  EXPECT_EQ(played(samples), silence(960));
}

}  // namespace
}  // namespace valtric::voice
