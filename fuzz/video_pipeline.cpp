// The frame assembly of the phone's HEVC video over RTP payloads in any order and at any pace.
// The input is a run of packets: a 2-byte sequence number, a timestamp step, a byte of marker bit
// and milliseconds passed, a 2-byte payload length and the payload.
#include "valtric_video/nal.hpp"
#include "valtric_video/video_pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace valtric_video;
  VideoPipeline pipeline;
  Instant now{};
  std::uint32_t timestamp = 0;
  std::size_t at = 0;
  while (size - at >= 6) {
    const auto sequence = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    timestamp += data[at + 2];
    const bool marker = data[at + 3] & 0x80;
    now += std::chrono::milliseconds(data[at + 3] & 0x7F);
    const std::size_t length = std::min<std::size_t>(data[at + 4] << 8 | data[at + 5], size - at - 6);
    const ByteView payload(data + at + 6, length);
    at += 6 + length;
    for (const CompletedFrame& frame : pipeline.push(now, sequence, timestamp, marker, payload, true)) {
      if (!frame.bytes) __builtin_trap();
      (void)nal_units(*frame.bytes);
      (void)hevc_codec(*frame.bytes);
    }
    if (pipeline.waiting() > VideoPipeline::kReorderLimit + 1) __builtin_trap();
    (void)pipeline.take_keyframe_wanted();
  }
  return 0;
}
