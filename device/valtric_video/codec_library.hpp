// libavcodec, libavutil and libswscale, loaded when the first picture is decoded: a phone service
// that shows no screen, and the device library until it decodes, do not carry the decoders and the
// libraries they pull in.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace valtric_video {

// The functions the decoder calls, found in the loaded libraries.
struct CodecLibrary {
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_new_packet) av_new_packet = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_frame_move_ref) av_frame_move_ref = nullptr;
  decltype(&::av_frame_apply_cropping) av_frame_apply_cropping = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_mallocz) av_mallocz = nullptr;
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_opt_set_int) av_opt_set_int = nullptr;
  decltype(&::av_buffer_create) av_buffer_create = nullptr;
  decltype(&::av_strerror) av_strerror = nullptr;
  decltype(&::sws_alloc_context) sws_alloc_context = nullptr;
  decltype(&::sws_init_context) sws_init_context = nullptr;
  decltype(&::sws_freeContext) sws_freeContext = nullptr;
  decltype(&::sws_setColorspaceDetails) sws_setColorspaceDetails = nullptr;
  decltype(&::sws_getCoefficients) sws_getCoefficients = nullptr;
  decltype(&::sws_scale_frame) sws_scale_frame = nullptr;
  decltype(&::sws_getContext) sws_getContext = nullptr;
  decltype(&::sws_scale) sws_scale = nullptr;
};

// The libraries, loaded on the first call (from any thread) and kept for the life of the
// process; nothing when one of them or one of its functions is missing.
const CodecLibrary* codecLibrary();

// Deleters for what was made with the loaded libraries, so for std::unique_ptr.
struct ContextDeleter {
  void operator()(AVCodecContext* c) const { codecLibrary()->avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { codecLibrary()->av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { codecLibrary()->av_frame_free(&f); }
};
struct ScalerDeleter {
  void operator()(SwsContext* s) const { codecLibrary()->sws_freeContext(s); }
};
struct BufferDeleter {
  void operator()(std::uint8_t* b) const { codecLibrary()->av_free(b); }
};

}  // namespace valtric_video
