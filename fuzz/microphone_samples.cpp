// The phone's voice as the audio bridge keeps it: audio frames of any size into the ring, read a
// queue buffer at a time. The input is a run of frames: a 2-byte length and the samples; a frame
// whose length has the top bit set is followed by that many reads.
#include <algorithm>
#include <array>

#include "voice/microphone_samples.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  valtric::voice::MicrophoneSamples samples;
  std::array<std::uint8_t, valtric::voice::MicrophoneSamples::tick + 16> buffer{};
  std::size_t at = 0;
  while (size - at >= 2) {
    const std::size_t word = data[at] << 8 | data[at + 1];
    at += 2;
    if (word & 0x8000) {
      for (std::size_t reads = word & 0x1F; reads > 0; --reads) {
        buffer.back() = 0xA5;
        samples.read(buffer);
        if (buffer.back() != 0xA5) __builtin_trap();  // a read fills one tick, no more
      }
      continue;
    }
    const std::size_t length = std::min(word, size - at);
    samples.append(std::span(data + at, length));
    at += length;
  }
  (void)samples.healthy();
  return 0;
}
