// HEVC access-unit assembly from RTP: our RtpPacket::parse and HevcDepacketizer against FFmpeg's own
// RTP HEVC depacketiser (libavformat's SDP demuxer reading the same datagrams through a custom
// AVIOContext), on a 60 fps phone-sized x265 clip packetised by FFmpeg's RTP muxer. Both sides pay
// the same copies: each datagram into a receive buffer (as a UDP socket gives it), each access unit
// into one buffer. Prints each side as a multiple of real time, and the ratio. FFmpeg's demuxer is
// opened anew for every pass; the opening costs about 1% of a pass.

#include <benchmark/benchmark.h>

#include "bench/bench_ratio.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/phone_clip.hpp"
#include "services/display_stream/hevc_depacketizer.hpp"
#include "services/display_stream/rtp.hpp"

namespace {

using pelorus::Bytes;
using pelorus::services::display_stream::HevcDepacketizer;
using pelorus::services::display_stream::is_rtcp;
using pelorus::services::display_stream::RtpPacket;

using bench::kClipFramesPerSecond;
using bench::kClipSize;
using bench::kPacketBuffer;
using bench::phone_clip;

const Bytes kAccessUnitDelimiter{0, 0, 0, 1, 0x46, 0x01, 0x50};

const char* const kSdp =
    "v=0\r\n"
    "o=- 0 0 IN IP4 127.0.0.1\r\n"
    "s=hevc assembly\r\n"
    "c=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\n"
    "m=video 5004 RTP/AVP 96\r\n"
    "a=rtpmap:96 H265/90000\r\n";

// Gives the SDP text, then the end.
struct SdpSource {
  std::size_t at = 0;
  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<SdpSource*>(opaque);
    const std::size_t left = std::strlen(kSdp) - self->at;
    if (left == 0) return AVERROR_EOF;
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(size));
    std::memcpy(buf, kSdp + self->at, n);
    self->at += n;
    return static_cast<int>(n);
  }
};

// One datagram per read, as a UDP socket gives them; the receiver reports FFmpeg writes are dropped.
struct DatagramSource {
  const std::vector<Bytes>* datagrams = nullptr;
  std::size_t next = 0;
  static int read(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<DatagramSource*>(opaque);
    if (self->next == self->datagrams->size()) return AVERROR_EOF;
    const Bytes& d = (*self->datagrams)[self->next++];
    const std::size_t n = std::min<std::size_t>(d.size(), static_cast<std::size_t>(size));
    std::memcpy(buf, d.data(), n);
    return static_cast<int>(n);
  }
  static int discard(void*, std::uint8_t*, int size) { return size; }
};

struct Assembled {
  std::size_t access_units = 0;
  std::size_t bytes = 0;
  std::vector<Bytes>* kept = nullptr;  // every access unit, when the caller wants them

  void add(Bytes unit) {
    benchmark::DoNotOptimize(unit.data());
    bytes += unit.size();
    ++access_units;
    if (kept) kept->push_back(std::move(unit));
  }
};

Assembled ours(const std::vector<Bytes>& datagrams, std::vector<Bytes>* kept = nullptr) {
  HevcDepacketizer depacketizer;
  Assembled out{0, 0, kept};
  std::vector<std::uint8_t> received(kPacketBuffer);
  for (const Bytes& d : datagrams) {
    std::memcpy(received.data(), d.data(), d.size());  // the receive FFmpeg's reader pays too
    const pelorus::ByteView datagram(received.data(), d.size());
    if (is_rtcp(datagram)) continue;  // the muxer's sender reports share the port, as on the phone's stream
    const std::optional<RtpPacket> packet = RtpPacket::parse(datagram);
    if (!packet) continue;
    depacketizer.push(packet->sequence_number, packet->timestamp, packet->payload);
    if (packet->marker) out.add(depacketizer.take_output());
  }
  return out;
}

// FFmpeg's route: the depacketiser's packets joined by RTP timestamp here.
Assembled ffmpeg(const std::vector<Bytes>& datagrams, std::string& failure, std::vector<Bytes>* kept = nullptr) {
  Assembled out{0, 0, kept};
  SdpSource sdp;
  DatagramSource feed{&datagrams, 0};
  AVIOContext* sdp_io = avio_alloc_context(static_cast<std::uint8_t*>(av_malloc(4096)), 4096, 0, &sdp, &SdpSource::read,
                                           nullptr, nullptr);
  AVIOContext* packet_io = avio_alloc_context(static_cast<std::uint8_t*>(av_malloc(kPacketBuffer)), kPacketBuffer, 1,
                                              &feed, &DatagramSource::read, &DatagramSource::discard, nullptr);
  packet_io->max_packet_size = kPacketBuffer;
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = sdp_io;
  ctx->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "sdp_flags", "custom_io", 0);
  if (avformat_open_input(&ctx, nullptr, av_find_input_format("sdp"), &options) < 0) {
    failure = "FFmpeg's SDP demuxer refused the description";
  } else {
    ctx->pb = packet_io;  // the header is read; the RTP demuxer now reads datagrams
    AVPacket* pkt = av_packet_alloc();
    Bytes unit;
    std::int64_t pts = AV_NOPTS_VALUE;
    auto finish_unit = [&] {
      if (unit.empty()) return;
      out.add(std::move(unit));
      unit.clear();
    };
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->pts != pts) finish_unit();
      pts = pkt->pts;
      unit.insert(unit.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    finish_unit();
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  }
  av_dict_free(&options);
  for (AVIOContext* io : {sdp_io, packet_io}) {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  return out;
}

void report(benchmark::State& state, const Assembled& a) {
  bench::report_clip_pass(state, a.access_units);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * phone_clip().bytes));
}

void BM_Ours(benchmark::State& state) {
  Assembled a;
  for (auto _ : state) a = ours(phone_clip().datagrams);
  report(state, a);
}

void BM_Ffmpeg(benchmark::State& state) {
  Assembled a;
  std::string failure;
  for (auto _ : state) {
    a = ffmpeg(phone_clip().datagrams, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      return;
    }
  }
  report(state, a);
}

BENCHMARK(BM_Ours)->MinTime(0.5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ffmpeg)->MinTime(0.5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!bench::make_phone_clip(false)) return 1;

  // Both sides must give the same access units; ours begin with a delimiter from the second on.
  std::string failure;
  std::vector<Bytes> mine, theirs;
  ours(phone_clip().datagrams, &mine);
  ffmpeg(phone_clip().datagrams, failure, &theirs);
  bool same = failure.empty() && mine.size() == theirs.size();
  for (std::size_t i = 0; same && i < mine.size(); ++i) {
    const std::size_t skip = i == 0 ? 0 : kAccessUnitDelimiter.size();
    same = mine[i].size() >= skip &&
           std::equal(mine[i].begin() + std::ptrdiff_t(skip), mine[i].end(), theirs[i].begin(), theirs[i].end());
  }
  if (!same) {
    std::fprintf(stderr, "the two depacketisers disagree (%zu and %zu access units) %s\n", mine.size(), theirs.size(),
                 failure.c_str());
    return 1;
  }

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto time_of = [&](const char* name) { return reporter.time(name).value_or(0.0); };
  const double ours_time = time_of("BM_Ours"), depacketiser = time_of("BM_Ffmpeg");
  // Times are per pass over the clip, in milliseconds.
  const double clip_ms = phone_clip().seconds * 1000;
  if (ours_time > 0)
    std::printf("HEVC access-unit assembly, %s at %d fps: %.0fx real time\n", kClipSize, kClipFramesPerSecond,
                clip_ms / ours_time);
  if (ours_time > 0 && depacketiser > 0)
    std::printf(
        "HEVC access-unit assembly ratio (ours / FFmpeg's RTP HEVC depacketiser): %.2f (FFmpeg %.0fx real time)\n",
        depacketiser / ours_time, clip_ms / depacketiser);
  return 0;
}
