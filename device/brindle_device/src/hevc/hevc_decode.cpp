/*
 * Turns one access unit into tightly packed BGRA pixels. decode() first refuses a frame that lacks
 * a parameter set or a slice, then loads the video libraries, runs a fresh decoder over a single
 * packet and converts the picture. No decoder state outlives the call, so a frame must bring
 * everything it needs. Failures come back as text, and failed() takes its wording from the same
 * libraries, so it may be called only once codecLibrary() has returned non-null.
 */
#include "hevc/hevc_decode.hpp"

#include <cerrno>
#include <cstring>
#include <memory>

#include "valtric_video/codec_library.hpp"
#include "watch/nal_inspection.hpp"

namespace brindle_device::hevc {
namespace {

constexpr int kVps = 32, kSps = 33, kPps = 34, kFirstNonPicture = 32;
constexpr std::size_t kRowAlign = 64;

// The video libraries are loaded by the first decode, not with the library.
using valtric_video::BufferDeleter;
using valtric_video::codecLibrary;
using valtric_video::ContextDeleter;
using valtric_video::FrameDeleter;
using valtric_video::PacketDeleter;
using valtric_video::ScalerDeleter;

// Looks only at which unit types are present, not at their order or content; types above 34, such
// as delimiters, are passed over.
bool complete(pelorus::ByteView frame) {
  bool vps = false, sps = false, pps = false, slice = false;
  for (pelorus::ByteView unit : watch::nal_unit_bodies(frame)) {
    // An HEVC unit header is two bytes long, so anything shorter has no usable type.
    if (unit.size() < 2) continue;
    // The type is the six bits below the top bit of the first byte: 0x40 gives 32, a VPS, and 0x26
    // gives 19, a slice.
    const int type = (unit[0] >> 1) & 0x3F;
    vps |= type == kVps;
    sps |= type == kSps;
    pps |= type == kPps;
    slice |= type < kFirstNonPicture;
  }
  return vps && sps && pps && slice;
}

std::string failed(const char* step, int status) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  codecLibrary()->av_strerror(status, text, sizeof text);
  return std::string("the frame didn't decode (") + step + ": " + text + ")";
}

}  // namespace

std::variant<Picture, std::string> decode(pelorus::ByteView frame) {
  if (!complete(frame)) return std::string(kNoParameterSets);
  const auto* av = codecLibrary();
  if (!av) return std::string("the frame didn't decode (the video libraries could not be loaded)");
  const AVCodec* codec = av->avcodec_find_decoder(AV_CODEC_ID_HEVC);
  std::unique_ptr<AVCodecContext, ContextDeleter> context(codec ? av->avcodec_alloc_context3(codec) : nullptr);
  std::unique_ptr<AVPacket, PacketDeleter> packet(av->av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> picture(av->av_frame_alloc());
  // A missing HEVC decoder ends here too, since the context is then left null.
  if (!context || !packet || !picture) return failed("decoder", AVERROR(ENOMEM));
  // One access unit in, its one picture out.
  context->thread_count = 1;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (int status = av->avcodec_open2(context.get(), codec, nullptr); status < 0) return failed("decoder", status);
  if (int status = av->av_new_packet(packet.get(), static_cast<int>(frame.size())); status < 0)
    return failed("packet", status);
  // The bytes are copied because av_new_packet adds the zeroed padding past the end that FFmpeg's
  // bit readers may run into.
  std::memcpy(packet->data, frame.data(), frame.size());
  if (int status = av->avcodec_send_packet(context.get(), packet.get()); status < 0) return failed("decode", status);
  // A null packet marks the end of the stream, so the decoder gives out a picture it might
  // otherwise hold back to reorder.
  av->avcodec_send_packet(context.get(), nullptr);
  if (int status = av->avcodec_receive_frame(context.get(), picture.get()); status < 0) return failed("decode", status);

  const int width = picture->width, height = picture->height;
  std::unique_ptr<SwsContext, ScalerDeleter> scaler(
      av->sws_getContext(width, height, static_cast<AVPixelFormat>(picture->format), width, height, AV_PIX_FMT_BGRA,
                         SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!scaler) return failed("conversion", AVERROR(EINVAL));
  // The converter's vector code writes whole blocks: rows padded to 64 bytes, with a spare row, in
  // memory of its own, then copied out tight.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  // Rounds up to the next multiple of 64: a width of 100 gives a row of 400 bytes and a stride of
  // 448, while a width of 176 gives 704 for both.
  const std::size_t stride = (row + kRowAlign - 1) / kRowAlign * kRowAlign;
  std::unique_ptr<std::uint8_t, BufferDeleter> converted(
      static_cast<std::uint8_t*>(av->av_malloc(stride * (static_cast<std::size_t>(height) + 1))));
  if (!converted) return failed("conversion", AVERROR(ENOMEM));
  // BGRA is a packed format, so only the first plane is used.
  std::uint8_t* rows[4] = {converted.get(), nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  av->sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, rows, strides);
  Picture out{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  out.bgra.reserve(row * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* line = converted.get() + stride * static_cast<std::size_t>(y);
    // Takes the row without its padding, for a width of 100 the first 400 of each 448 bytes.
    out.bgra.insert(out.bgra.end(), line, line + row);
  }
  return out;
}

}  // namespace brindle_device::hevc
