#include "phone/video/live_decoder.hpp"
#include "base/bytes.hpp"
#include "valtric_video/codec_library.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace valtric::phone::video {

namespace {

using valtric_video::CodecLibrary;
using valtric_video::codecLibrary;
using valtric_video::ContextDeleter;
using valtric_video::FrameDeleter;
using valtric_video::PacketDeleter;

constexpr std::uint8_t kVps = 32, kSps = 33, kPps = 34;
constexpr int kLengthSize = 4;         // bytes of the length in front of each slice of a sample
constexpr int kSliceThreads = 4;       // pictures split into slices or wavefronts decode in parallel
constexpr int kFiller = 64;            // pixels an encoder may add to the right and below
constexpr std::size_t kRowAlign = 64;  // so the converter's vector code stays on its fast path

// The libraries, or the failure `text` when they cannot be loaded.
const CodecLibrary& library(const char* text) {
  if (const CodecLibrary* loaded = codecLibrary()) return *loaded;
  throw FrameError(text);
}

void putBigEndian(base::Bytes& out, std::uint32_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The decoder configuration record (hvcC) of three parameter sets with 4-byte slice lengths. The
// decoder reads only the arrays and the length size; the profile fields may stay zero.
std::optional<base::Bytes> configurationRecord(const std::map<std::uint8_t, base::Bytes>& sets) {
  base::Bytes record(23, 0);
  record[0] = 1;                              // configuration version
  record[21] = kLengthSize - 1;               // length size minus one, in the low two bits
  record[22] = static_cast<std::uint8_t>(3);  // arrays
  for (std::uint8_t type : {kVps, kSps, kPps}) {
    const base::Bytes& unit = sets.at(type);
    if (unit.size() > 0xFFFF) return std::nullopt;
    record.push_back(0x80 | type);  // complete array of this type
    putBigEndian(record, 1, 2);
    putBigEndian(record, static_cast<std::uint32_t>(unit.size()), 2);
    record.insert(record.end(), unit.begin(), unit.end());
  }
  return record;
}

FrameError failure(const std::string& what, int status) { return FrameError(what + std::to_string(status)); }

}  // namespace

struct PixelBuffer::Frame {
  std::unique_ptr<AVFrame, FrameDeleter> frame;
};

PixelBuffer::PixelBuffer(std::shared_ptr<const Frame> frame) : frame_(std::move(frame)) {}
int PixelBuffer::width() const { return frame_->frame->width; }
int PixelBuffer::height() const { return frame_->frame->height; }

struct LiveDecoder::Session {
  std::unique_ptr<AVCodecContext, ContextDeleter> context;
  std::unique_ptr<AVPacket, PacketDeleter> packet;
  std::unique_ptr<AVFrame, FrameDeleter> frame;
};

LiveDecoder::LiveDecoder() = default;
LiveDecoder::~LiveDecoder() = default;

void LiveDecoder::renew(const std::map<std::uint8_t, base::Bytes>& sets) {
  if (sets.size() != 3) throw FrameError("no parameter sets or slices in the frame");
  const std::optional<base::Bytes> record = configurationRecord(sets);
  if (!record) throw failure("format description: ", AVERROR_INVALIDDATA);
  const CodecLibrary& av = library("decoder");
  const AVCodec* codec = av.avcodec_find_decoder(AV_CODEC_ID_HEVC);
  auto session = std::make_unique<Session>();
  session->context.reset(codec ? av.avcodec_alloc_context3(codec) : nullptr);
  session->packet.reset(av.av_packet_alloc());
  session->frame.reset(av.av_frame_alloc());
  if (!session->context || !session->packet || !session->frame) throw FrameError("decoder");
  AVCodecContext* context = session->context.get();
  context->extradata = static_cast<std::uint8_t*>(av.av_mallocz(record->size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!context->extradata) throw FrameError("decoder");
  std::memcpy(context->extradata, record->data(), record->size());
  context->extradata_size = static_cast<int>(record->size());
  // One picture out for each access unit in: no frame threads, no reordering delay.
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = kSliceThreads;
  context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  context->apply_cropping = 0;  // cropped exactly, left and top included, below
  if (int status = av.avcodec_open2(context, codec, nullptr); status < 0) throw failure("format description: ", status);
  session_ = std::move(session);
  lastSets_ = sets;
}

// The slices go straight into the packet, each behind its length: one copy of the access unit.
PixelBuffer LiveDecoder::decodePixels(base::ByteView accessUnit) {
  std::map<std::uint8_t, base::Bytes> sets;
  const std::vector<base::ByteView> units = nalUnits(accessUnit);
  std::size_t sampleSize = 0;
  for (base::ByteView unit : units) {
    if (unit.empty()) continue;
    const std::uint8_t type = (unit[0] >> 1) & 0x3F;
    if (type == kVps || type == kSps || type == kPps) {
      sets[type].assign(unit.begin(), unit.end());
    } else if ((unit[0] & 0x40) == 0) {  // delimiters, SEI and the other non-picture units are left out
      sampleSize += kLengthSize + unit.size();
    }
  }
  if (sampleSize == 0) throw FrameError("missing picture");
  if (!sets.empty() && (sets != lastSets_ || !session_)) renew(sets);
  if (!session_) throw FrameError("waiting for keyframe");

  const CodecLibrary& av = *codecLibrary();  // loaded: the session was made with it
  AVPacket* packet = session_->packet.get();
  av.av_packet_unref(packet);
  if (sampleSize > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE || av.av_new_packet(packet, static_cast<int>(sampleSize)) < 0)
    throw FrameError("block buffer");
  std::uint8_t* at = packet->data;
  for (base::ByteView unit : units) {
    if (unit.empty() || (unit[0] & 0x40) != 0) continue;
    for (int i = kLengthSize - 1; i >= 0; --i) *at++ = static_cast<std::uint8_t>(unit.size() >> (8 * i));
    std::memcpy(at, unit.data(), unit.size());
    at += unit.size();
  }
  if (int status = av.avcodec_send_packet(session_->context.get(), packet); status < 0)
    throw failure("decode: ", status);
  AVFrame* frame = session_->frame.get();
  if (int status = av.avcodec_receive_frame(session_->context.get(), frame); status < 0)
    throw failure("decode: ", status);
  auto picture = std::make_shared<PixelBuffer::Frame>();
  picture->frame.reset(av.av_frame_alloc());
  if (!picture->frame) throw FrameError("sample buffer");
  av.av_frame_move_ref(picture->frame.get(), frame);
  if (av.av_frame_apply_cropping(picture->frame.get(), AV_FRAME_CROP_UNALIGNED) < 0)
    throw FrameError("decode: cropping");
  return PixelBuffer(std::move(picture));
}

namespace {

// BGRA pictures of one size, each reused once nobody holds an image of it any more, so the
// conversion writes into memory the process already has instead of fresh pages.
class PicturePool {
 public:
  std::shared_ptr<std::uint8_t> take(const CodecLibrary& av, std::size_t size) {
    for (auto& buffer : buffers_)
      if (buffer.use_count() == 1 && size_ == size) return buffer;
    if (size_ != size) buffers_.clear();
    size_ = size;
    auto* bytes = static_cast<std::uint8_t*>(av.av_malloc(size));
    if (!bytes) return nullptr;
    std::shared_ptr<std::uint8_t> buffer(bytes, [free = av.av_free](std::uint8_t* p) { free(p); });
    if (buffers_.size() < kPooled) buffers_.push_back(buffer);
    return buffer;
  }

 private:
  static constexpr std::size_t kPooled = 4;
  std::size_t size_ = 0;
  std::vector<std::shared_ptr<std::uint8_t>> buffers_;
};

// The converter to BGRA for one picture format, with the picture's own matrix and range as the
// encoder tagged them; rebuilt when the format changes.
class Converter {
 public:
  ~Converter() {
    if (context_) codecLibrary()->sws_freeContext(context_);  // made with the libraries loaded
  }

  SwsContext* forFrame(const CodecLibrary& av, const AVFrame& frame) {
    const Key key{frame.width, frame.height, frame.format, frame.colorspace, frame.color_range};
    if (context_ && key == key_) return context_;
    av.sws_freeContext(context_);
    key_ = key;
    context_ = av.sws_alloc_context();
    if (!context_) return nullptr;
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", frame.width},      {"srch", frame.height},      {"src_format", frame.format},
        {"dstw", frame.width},      {"dsth", frame.height},      {"dst_format", AV_PIX_FMT_BGRA},
        {"sws_flags", SWS_BICUBIC}, {"threads", kConvertThreads}};
    bool set = true;
    for (const auto& [name, value] : options) set = set && av.av_opt_set_int(context_, name, value, 0) >= 0;
    if (!set || av.sws_init_context(context_, nullptr, nullptr) < 0) {
      av.sws_freeContext(context_);
      context_ = nullptr;
      return nullptr;
    }
    const int fullRange = frame.color_range == AVCOL_RANGE_JPEG ? 1 : 0;
    av.sws_setColorspaceDetails(context_, av.sws_getCoefficients(frame.colorspace), fullRange,
                                av.sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    return context_;
  }

 private:
  static constexpr int kConvertThreads = 4;
  struct Key {
    int width = 0, height = 0, format = -1;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    friend bool operator==(const Key&, const Key&) = default;
  };
  Key key_;
  SwsContext* context_ = nullptr;
};

}  // namespace

platform::Image LiveDecoder::image(const PixelBuffer& pixels) {
  // One converter and pool per thread: the feed's and the main thread's never meet.
  thread_local Converter converter;
  thread_local PicturePool pool;
  const CodecLibrary& av = library("image");
  const AVFrame& frame = *pixels.frame().frame;
  const int w = frame.width, h = frame.height;
  if (w <= 0 || h <= 0) throw FrameError("image");
  SwsContext* context = converter.forFrame(av, frame);
  if (!context) throw FrameError("image");

  const std::size_t stride = (static_cast<std::size_t>(w) * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
  const std::size_t size = stride * static_cast<std::size_t>(h);
  std::shared_ptr<std::uint8_t> buffer = pool.take(av, size);
  if (!buffer) throw FrameError("image");
  std::unique_ptr<AVFrame, FrameDeleter> out(av.av_frame_alloc());
  if (!out) throw FrameError("image");
  out->buf[0] = av.av_buffer_create(
      buffer.get(), size, [](void*, std::uint8_t*) {}, nullptr, 0);
  if (!out->buf[0]) throw FrameError("image");
  out->data[0] = buffer.get();
  out->linesize[0] = static_cast<int>(stride);
  out->width = w;
  out->height = h;
  out->format = AV_PIX_FMT_BGRA;
  if (av.sws_scale_frame(context, out.get(), &frame) < 0) throw FrameError("image");
  return platform::Image{w, h, stride, std::move(buffer)};
}

platform::Image LiveDecoder::decode(base::ByteView accessUnit) { return image(decodePixels(accessUnit)); }

platform::Image decodeKeyFrame(base::ByteView accessUnit) {
  LiveDecoder decoder;
  return decoder.decode(accessUnit);
}

namespace {
int roundHalfAway(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

std::optional<PixelSize> fit(PixelSize picture, std::optional<PixelSize> screen) {
  if (!screen || screen->width <= 0 || screen->height <= 0) return std::nullopt;
  const int w = picture.width, h = picture.height, W = screen->width, H = screen->height;
  auto within = [](int v, int low) { return low <= v && v <= low + kFiller; };
  if (within(w, W) && within(h, H)) return PixelSize{W, H};
  const double s = std::min(double(h) / H, double(w) / W);
  if (s < 1) {
    const int sw = roundHalfAway(s * W), sh = roundHalfAway(s * H);
    if (w - sw <= kFiller && h - sh <= kFiller) return PixelSize{sw, sh};
  }
  if (within(w, H) && within(h, W)) return PixelSize{H, W};
  const double t = std::min(double(h) / W, double(w) / H);
  if (t < 1) {
    const int rw = roundHalfAway(t * H), rh = roundHalfAway(t * W);
    if (w - rw <= kFiller && h - rh <= kFiller) return PixelSize{rw, rh};
  }
  return std::nullopt;
}

std::optional<platform::Image> cut(const platform::Image& image, std::optional<PixelSize> screen) {
  const std::optional<PixelSize> size = fit({image.width, image.height}, screen);
  if (!size || size->width > image.width || size->height > image.height) return std::nullopt;
  platform::Image part = image;
  part.width = size->width;
  part.height = size->height;
  return part;
}

// Start codes are found by their 01 byte, which memchr finds many bytes at a time.
std::vector<base::ByteView> nalUnits(base::ByteView data) {
  std::vector<base::ByteView> units;
  std::optional<std::size_t> begin;
  std::size_t i = 0;  // the next place a start code may begin
  while (i + 3 <= data.size()) {
    const void* one = std::memchr(data.data() + i + 2, 1, data.size() - i - 2);
    if (!one) break;
    const auto j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(one) - data.data());
    if (data[j - 1] != 0 || data[j - 2] != 0) {
      i = j - 1;
      continue;
    }
    const std::size_t code = j - 2;
    if (begin) {
      const std::size_t end = code > *begin && data[code - 1] == 0 ? code - 1 : code;
      units.push_back(data.subspan(*begin, end - *begin));
    }
    begin = code + 3;
    i = code + 3;
  }
  if (begin) units.push_back(data.subspan(*begin));
  return units;
}

}  // namespace valtric::phone::video
