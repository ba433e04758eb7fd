// RTP HEVC payloads (single units, aggregation packets, fragmentation units) in any order.
// The input is a run of packets: a 2-byte sequence number, a 1-byte timestamp step, a 2-byte
// payload length and the payload.
#include "refusal.hpp"
#include "services/display_stream/hevc_depacketizer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::services::display_stream;
  HevcDepacketizer depacketizer;
  std::uint32_t timestamp = 0;
  std::size_t at = 0;
  valtric::fuzz::decode_or_refuse([&] {
    while (size - at >= 5) {
      const auto sequence = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
      timestamp += data[at + 2];
      const std::size_t length = std::min<std::size_t>(data[at + 3] << 8 | data[at + 4], size - at - 5);
      depacketizer.push(sequence, timestamp, valtric::fuzz::input(data + at + 5, length));
      at += 5 + length;
      (void)depacketizer.take_output();
      if (depacketizer.pending() > HevcDepacketizer::kMaxPending) __builtin_trap();
    }
  });
  return 0;
}
