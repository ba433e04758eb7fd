// HEVC made by an encoder nobody here wrote (x265 through FFmpeg), packetised by FFmpeg's RTP HEVC
// muxer, and decoded by FFmpeg's decoder: the outside check of the display stream's media road.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bytes.hpp"

namespace pelorus::testing {

// The whole file at `path`; empty when it cannot be read.
inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A raw HEVC elementary stream of `frames` pictures with a closed GOP of `keyint` and no B-frames;
// x265 writes the parameter sets in front of every key picture. `options` go to x265 as well
// ("aud=1" puts an access unit delimiter in front of every picture).
inline std::filesystem::path make_hevc_clip(const std::filesystem::path& dir, int frames, int keyint,
                                            const std::string& size = "320x240", const std::string& options = "") {
  std::string named = options;
  for (char& c : named)
    if (c == ':' || c == '=') c = '-';
  std::filesystem::path out = dir / ("clip-" + std::to_string(frames) + "-" + std::to_string(keyint) + "-" + size +
                                     (named.empty() ? "" : "-" + named) + ".hevc");
  if (std::filesystem::exists(out)) return out;
  std::filesystem::path partial = out;
  partial += ".part";
  std::string command =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size + ":rate=60 -frames:v " +
      std::to_string(frames) +
      " -c:v libx265 -preset ultrafast -x265-params log-level=error:keyint=" + std::to_string(keyint) +
      ":min-keyint=" + std::to_string(keyint) + ":open-gop=0:bframes=0" + (options.empty() ? "" : ":" + options) +
      " -f hevc " + partial.string();
  if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed: " + command);
  std::filesystem::rename(partial, out);
  return out;
}

struct RtpCapture {
  std::vector<Bytes> packets;
  // Keeps the RTP datagrams; the muxer's sender reports (RTCP) are not media.
  static int write(void* opaque, std::uint8_t* buf, int size) {
    bool rtcp = size >= 2 && buf[1] >= 200 && buf[1] <= 206;
    if (!rtcp) static_cast<RtpCapture*>(opaque)->packets.emplace_back(buf, buf + size);
    return size;
  }
};

// The clip as FFmpeg's RTP muxer sends it: one entry per datagram.
inline std::vector<Bytes> rtp_packetize(const std::filesystem::path& clip, int max_packet = 1200) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, clip.c_str(), nullptr, nullptr) < 0) throw std::runtime_error("cannot open clip");
  avformat_find_stream_info(in, nullptr);

  AVFormatContext* out = nullptr;
  avformat_alloc_output_context2(&out, nullptr, "rtp", nullptr);
  AVStream* stream = avformat_new_stream(out, nullptr);
  avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar);
  stream->codecpar->codec_tag = 0;

  RtpCapture capture;
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(max_packet)));
  out->pb = avio_alloc_context(buffer, max_packet, 1, &capture, nullptr, &RtpCapture::write, nullptr);
  out->pb->max_packet_size = max_packet;
  out->flags |= AVFMT_FLAG_CUSTOM_IO;
  av_opt_set_int(out->priv_data, "payload_type", 96, 0);
  if (avformat_write_header(out, nullptr) < 0) throw std::runtime_error("RTP muxer refused the stream");

  AVPacket* pkt = av_packet_alloc();
  std::int64_t n = 0;
  while (av_read_frame(in, pkt) >= 0) {
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = av_rescale_q(n++, AVRational{1, 60}, stream->time_base);
    pkt->duration = 0;
    av_write_frame(out, pkt);
    av_packet_unref(pkt);
  }
  av_write_trailer(out);
  av_packet_free(&pkt);
  av_freep(&out->pb->buffer);
  avio_context_free(&out->pb);
  avformat_free_context(out);
  avformat_close_input(&in);
  return capture.packets;
}

// The datagrams without the parameter sets after the first ones, numbered again without gaps: the
// stream as the phone sends it.
inline std::vector<Bytes> keep_first_parameter_sets(const std::vector<Bytes>& datagrams) {
  std::vector<Bytes> out;
  bool seen = false;
  std::uint16_t sequence = load_be16(&datagrams.front()[2]);
  for (const Bytes& d : datagrams) {
    std::size_t header = 12 + 4 * (d[0] & 0x0F);
    int type = d.size() > header ? (d[header] >> 1) & 0x3F : -1;
    bool sets = type == 48 || (type >= 32 && type <= 34);  // FFmpeg aggregates them
    if (sets && seen) continue;
    if (sets && (type == 48 || type == 34)) seen = true;
    Bytes copy = d;
    store_be16(&copy[2], sequence++);
    out.push_back(std::move(copy));
  }
  return out;
}

// FNV-1a over the visible pixels of each decoded picture, in output order.
inline std::vector<std::uint64_t> decode_frames(ByteView annexb) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  avcodec_open2(ctx, codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_HEVC);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  std::vector<std::uint64_t> hashes;

  auto receive = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      std::uint64_t h = 1469598103934665603ull;
      for (int plane = 0; plane < 3; ++plane) {
        int w = plane ? frame->width / 2 : frame->width, rows = plane ? frame->height / 2 : frame->height;
        for (int y = 0; y < rows; ++y)
          for (int x = 0; x < w; ++x) h = (h ^ frame->data[plane][y * frame->linesize[plane] + x]) * 1099511628211ull;
      }
      hashes.push_back(h);
    }
  };
  Bytes padded(annexb.begin(), annexb.end());
  padded.resize(annexb.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const std::uint8_t* data = padded.data();
  int left = static_cast<int>(annexb.size());
  while (left > 0) {
    int used = av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, data, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= used;
    if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) receive();
  }
  av_parser_parse2(parser, ctx, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (pkt->size > 0 && avcodec_send_packet(ctx, pkt) == 0) receive();
  avcodec_send_packet(ctx, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return hashes;
}

}  // namespace pelorus::testing
