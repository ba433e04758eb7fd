/*
 * Wraps one libx265 encoder whose context, frame, packet and colour converter live in State. The
 * constructor configures and opens the codec, then allocates the frame, packet and scaler that
 * encode() reuses for each picture. A picture passes from BGRA through swscale into the YUV 4:2:0
 * frame, then into the codec, and its packets are joined into one byte vector. Failures that are
 * checked surface as std::runtime_error.
 */
#include "tools/phone/screen/hevc_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <stdexcept>
#include <string>

namespace tools::phone::screen {

namespace {
// No look-ahead and no B pictures: each picture comes out as soon as it goes in.
constexpr const char* kX265Parameters =
    "log-level=error:repeat-headers=1:bframes=0:rc-lookahead=0:open-gop=0:keyint=-1";
}  // namespace

struct HevcEncoder::State {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  SwsContext* scale = nullptr;
  std::int64_t next = 0;

  // Also cleans up after a constructor that throws halfway: state_ is already built by then, and
  // these calls accept the pointers that are still null.
  ~State() {
    sws_freeContext(scale);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
  }
};

HevcEncoder::HevcEncoder(int width, int height, int framesPerSecond) : state_(std::make_unique<State>()) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (!codec) throw std::runtime_error("libavcodec has no x265 encoder");
  AVCodecContext* c = state_->context = avcodec_alloc_context3(codec);
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // One tick is one picture, so pts can simply count: at 30 pictures a second, pts 45 stands for
  // 1.5 seconds.
  c->time_base = AVRational{1, framesPerSecond};
  c->framerate = AVRational{framesPerSecond, 1};
  c->max_b_frames = 0;
  c->thread_count = 1;
  // Private options must be set before avcodec_open2(), which reads them once as the encoder
  // starts.
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "x265-params", kX265Parameters, 0);
  // A key picture asked for is an IDR picture, where a decoder can start.
  av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
  if (avcodec_open2(c, codec, nullptr) < 0)
    throw std::runtime_error("x265 refuses " + std::to_string(width) + "x" + std::to_string(height));
  state_->frame = av_frame_alloc();
  state_->frame->format = AV_PIX_FMT_YUV420P;
  state_->frame->width = width;
  state_->frame->height = height;
  state_->packet = av_packet_alloc();
  if (av_frame_get_buffer(state_->frame, 0) < 0) throw std::runtime_error("no memory for a picture");
  state_->scale = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                 nullptr, nullptr, nullptr);
  if (!state_->scale) throw std::runtime_error("libswscale refuses the picture format");
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
HevcEncoder::~HevcEncoder() = default;

std::vector<std::uint8_t> HevcEncoder::encode(const Picture& picture, bool key) {
  State& s = *state_;
  if (picture.empty() || picture.width != s.context->width || picture.height != s.context->height)
    throw std::runtime_error("picture size differs from the stream's");
  // The codec may still hold a reference to the last picture's buffer; this gives the frame its
  // own copy before sws_scale() overwrites it.
  if (av_frame_make_writable(s.frame) < 0) throw std::runtime_error("no memory for a picture");
  const std::uint8_t* source[1] = {picture.pixels.get()};
  const int stride[1] = {static_cast<int>(picture.stride)};
  sws_scale(s.scale, source, stride, 0, picture.height, s.frame->data, s.frame->linesize);
  s.frame->pts = s.next++;
  // NONE leaves the picture type to the encoder. It is set on each call because the frame is
  // reused and would otherwise keep the last request.
  s.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  if (avcodec_send_frame(s.context, s.frame) < 0) throw std::runtime_error("x265 refused a picture");
  std::vector<std::uint8_t> out;
  // Packets are appended until the codec wants more input; each is unreferenced so that the same
  // AVPacket can take the next.
  while (avcodec_receive_packet(s.context, s.packet) == 0) {
    out.insert(out.end(), s.packet->data, s.packet->data + s.packet->size);
    av_packet_unref(s.packet);
  }
  return out;
}

}  // namespace tools::phone::screen
