// The video frame assembly (VideoPipeline) against our HevcDepacketizer alone, on the same 60 fps
// phone-sized x265 clip packetised by FFmpeg's RTP muxer, in one run. Both sides pay the same
// copies: each datagram into a receive buffer and RTP parsing. Prints each as a multiple of real
// time and the pipeline's cost as a multiple of the depacketiser's (target: at most 1.5).

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/phone_clip.hpp"
#include "services/display_stream/hevc_depacketizer.hpp"
#include "services/display_stream/rtp.hpp"
#include "valtric_video/video_pipeline.hpp"

namespace {

using pelorus::Bytes;
using pelorus::services::display_stream::HevcDepacketizer;
using pelorus::services::display_stream::RtpPacket;

using bench::kClipFramesPerSecond;
using bench::kClipSize;
using bench::phone_clip;

// Runs `take` on each parsed RTP packet, each datagram first copied as a receive would.
template <class F>
void feed(F take) {
  std::vector<std::uint8_t> received(bench::kPacketBuffer);
  for (const Bytes& d : phone_clip().datagrams) {
    std::memcpy(received.data(), d.data(), d.size());
    const std::optional<RtpPacket> packet = RtpPacket::parse(pelorus::ByteView(received.data(), d.size()));
    if (packet) take(*packet);
  }
}

std::size_t pipeline_pass() {
  valtric_video::VideoPipeline pipeline;
  std::size_t units = 0;
  valtric_video::Instant now{};
  feed([&](const RtpPacket& p) {
    now += std::chrono::microseconds(100);
    for (const auto& frame : pipeline.push(now, p.sequence_number, p.timestamp, p.marker, p.payload, true)) {
      benchmark::DoNotOptimize(frame.bytes->data());
      ++units;
    }
  });
  return units;
}

std::size_t depacketizer_pass() {
  HevcDepacketizer depacketizer;
  std::size_t units = 0;
  feed([&](const RtpPacket& p) {
    depacketizer.push(p.sequence_number, p.timestamp, p.payload);
    if (!p.marker) return;
    Bytes unit = depacketizer.take_output();
    benchmark::DoNotOptimize(unit.data());
    ++units;
  });
  return units;
}

template <std::size_t (*Pass)()>
void run(benchmark::State& state) {
  std::size_t units = 0;
  for (auto _ : state) units = Pass();
  bench::report_clip_pass(state, units);
}

void BM_VideoPipeline(benchmark::State& state) { run<pipeline_pass>(state); }
void BM_HevcDepacketizer(benchmark::State& state) { run<depacketizer_pass>(state); }

BENCHMARK(BM_VideoPipeline)->MinTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HevcDepacketizer)->MinTime(0.5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!bench::make_phone_clip(true)) return 1;

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const double clip_ms = phone_clip().seconds * 1000;
  const double pipeline = reporter.time("BM_VideoPipeline").value_or(0);
  const double depacketizer = reporter.time("BM_HevcDepacketizer").value_or(0);
  if (pipeline > 0)
    std::printf("VideoPipeline, %s at %d fps: %.0fx real time\n", kClipSize, kClipFramesPerSecond, clip_ms / pipeline);
  if (pipeline > 0 && depacketizer > 0)
    std::printf(
        "VideoPipeline cost / HevcDepacketizer alone: %.2f (target at most 1.50; depacketiser %.0fx real time)\n",
        pipeline / depacketizer, clip_ms / depacketizer);
  return 0;
}
