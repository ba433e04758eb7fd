// Live video decoding: a 1170x2532 60 fps x265 stream, one access unit at a time, through
// LiveDecoder (decode and BGRA conversion) and through libavcodec alone with the same decoder
// settings, side by side in one run. Prints frames per second of each and their ratio.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytes.hpp"
#include "bench/bench_ratio.hpp"
#include "phone/video/live_decoder.hpp"
#include "tests/support/phone/hevc_clips.hpp"

namespace {

using valtric::base::Bytes;
using valtric::phone::video::LiveDecoder;
namespace media = valtric::phone::testing;

const media::ClipShape kClip{1170, 2532, 120, 60, "aud=1"};

std::vector<valtric::base::Bytes>& units() {
  static std::vector<valtric::base::Bytes> u;
  return u;
}

void BM_LiveDecoder(benchmark::State& state) {
  for (auto _ : state) {
    LiveDecoder decoder;
    for (const Bytes& unit : units()) {
      const auto image = decoder.decode(unit);
      benchmark::DoNotOptimize(image.pixels.get());
    }
  }
  state.counters["fps"] = benchmark::Counter(double(units().size()), benchmark::Counter::kIsIterationInvariantRate);
}

// LiveDecoder's pictures as the decoder gives them, without the BGRA conversion: what the
// decoder's own handling of an access unit costs above bare libavcodec.
void BM_DecodePixels(benchmark::State& state) {
  for (auto _ : state) {
    LiveDecoder decoder;
    for (const Bytes& unit : units()) {
      const auto pixels = decoder.decodePixels(unit);
      benchmark::DoNotOptimize(&pixels.frame());
    }
  }
  state.counters["fps"] = benchmark::Counter(double(units().size()), benchmark::Counter::kIsIterationInvariantRate);
}

// libavcodec with LiveDecoder's settings (slice threads, low delay), fed each access unit as it
// stands and asked for its picture at once; no conversion.
void BM_BareDecode(benchmark::State& state) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  for (auto _ : state) {
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_type = FF_THREAD_SLICE;
    context->thread_count = 4;
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(context, codec, nullptr);
    std::size_t pictures = 0;
    for (const Bytes& unit : units()) {
      av_new_packet(packet, static_cast<int>(unit.size()));
      std::memcpy(packet->data, unit.data(), unit.size());
      avcodec_send_packet(context, packet);
      av_packet_unref(packet);
      if (avcodec_receive_frame(context, frame) == 0) ++pictures;
      benchmark::DoNotOptimize(frame->data[0]);
    }
    if (pictures != units().size()) state.SkipWithError("libavcodec held pictures back");
    avcodec_free_context(&context);
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  state.counters["fps"] = benchmark::Counter(double(units().size()), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_BareDecode)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodePixels)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveDecoder)->MinTime(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("VALTRIC_BINARY_DIR", VALTRIC_BINARY_DIR, 0);
  try {
    units() = media::accessUnits(media::makeClip(kClip));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "could not make the clip: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "clip: %dx%d, %zu access units at 60 fps\n", kClip.width, kClip.height, units().size());
  bench::RatioReporter reporter;
  bench::run_benchmarks(argc, argv, reporter);
  const auto ours = reporter.time("BM_LiveDecoder"), bare = reporter.time("BM_BareDecode");
  if (!ours || !bare) return 1;
  // Times are per pass over the clip, in milliseconds.
  const double frames = double(units().size());
  std::printf("Live decoding with BGRA, %dx%d: %.0f fps (target 60)\n", kClip.width, kClip.height,
              frames * 1000 / *ours);
  std::printf("Live decoding ratio (LiveDecoder / bare libavcodec decode): %.2f (bare %.0f fps; target 0.85)\n",
              *bare / *ours, frames * 1000 / *bare);
  if (const auto pixels = reporter.time("BM_DecodePixels"))
    std::printf("of which decoding alone (LiveDecoder without BGRA / bare libavcodec): %.2f\n", *bare / *pixels);
  return 0;
}
