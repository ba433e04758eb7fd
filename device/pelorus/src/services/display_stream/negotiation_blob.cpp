#include "services/display_stream/negotiation_blob.hpp"

#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "plist/codec.hpp"
#include "services/core_device/core_device_error.hpp"
#include "services/display_stream/media_blob.hpp"
#include "services/display_stream/protobuf_decoder.hpp"
#include "services/display_stream/zlib_decompressor.hpp"

namespace pelorus::services::display_stream {
namespace {

using core_device::CoreDeviceError;

constexpr int kOfferLevel = 6;
constexpr std::string_view kVideoFeatures = "FLS;VRAE:0;SW:1;";
constexpr std::uint32_t kVideoGroupKind = 3;
constexpr std::uint32_t kVideoPayloadType = 100;
constexpr std::uint32_t kVideoBitrate = 6000000;
constexpr const char* kAnswerBlobKey = "avcMediaStreamNegotiatorMediaBlob";

// ---- encoding ----

void varints(Encoder& e, std::uint32_t first, std::span<const std::uint32_t> values) {
  for (std::size_t i = 0; i < values.size(); ++i) e.uint_field(first + static_cast<std::uint32_t>(i), values[i]);
}

void bytes_if_any(Encoder& e, std::uint32_t field, ByteView bytes) {
  if (!bytes.empty()) e.bytes_field(field, bytes);
}

void encode_into(Encoder& e, const GeneralInfo& m) {
  e.uint_field(1, m.ntp_time);
  bytes_if_any(e, 2, as_bytes(m.text));
  varints(e, 3, m.values);
}

void encode_into(Encoder& e, const BandwidthSettings& m) { varints(e, 1, m.values); }

void encode_into(Encoder& e, const CodecFeatures& m) {
  e.uint_field(1, m.value);
  bytes_if_any(e, 2, m.features);
}

void encode_into(Encoder& e, const StreamGroupPayload& m) {
  varints(e, 1, m.values);
  bytes_if_any(e, 9, m.field9);
  e.uint_field(10, m.field10);
}

void encode_into(Encoder& e, const StreamGroupStream& m) {
  varints(e, 1, m.values);
  bytes_if_any(e, 10, m.field10);
  bytes_if_any(e, 11, m.field11);
  varints(e, 12, m.tail);
}

void encode_into(Encoder& e, const SettingsU1& m);
void encode_into(Encoder& e, const StreamGroup& m);

template <class Message>
void message(Encoder& e, std::uint32_t field, const Message& m) {
  e.message_field(field, [&m](Encoder& nested) { encode_into(nested, m); });
}

void encode_into(Encoder& e, const SettingsU1& m) {
  e.uint_field(1, m.value);
  for (const auto& codec : m.codecs) message(e, 2, codec);
}

void encode_into(Encoder& e, const StreamGroup& m) {
  e.uint_field(1, m.value);
  for (const auto& payload : m.payloads) message(e, 2, payload);
  for (const auto& stream : m.streams) message(e, 3, stream);
  if (m.settings) message(e, 4, *m.settings);
}

// ---- decoding ----

// Calls on(number, value) for every field until the message ends.
template <class On>
void each_field(ByteView bytes, On on) {
  Decoder decoder(bytes);
  while (auto field = decoder.next_field()) on(field->number, field->value);
}

const std::uint64_t* varint(const std::variant<std::uint64_t, ByteView>& v) { return std::get_if<std::uint64_t>(&v); }
const ByteView* bytes(const std::variant<std::uint64_t, ByteView>& v) { return std::get_if<ByteView>(&v); }

// A varint of field `first` + i goes to values[i] (its low 32 bits).
template <std::size_t N>
bool take_varint(std::array<std::uint32_t, N>& values, std::uint32_t first, std::uint32_t number,
                 const std::variant<std::uint64_t, ByteView>& v) {
  const auto* value = varint(v);
  if (!value || number < first || number - first >= N) return false;
  values[number - first] = static_cast<std::uint32_t>(*value);
  return true;
}

void take_bytes(Bytes& out, const std::variant<std::uint64_t, ByteView>& v) {
  if (const auto* b = bytes(v)) out.assign(b->begin(), b->end());
}

template <class Message>
Message decode_as(ByteView bytes);

template <>
CodecFeatures decode_as(ByteView in) {
  CodecFeatures m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    if (n == 1 && varint(v)) m.value = static_cast<std::uint32_t>(*varint(v));
    if (n == 2) take_bytes(m.features, v);
  });
  return m;
}

template <>
GeneralInfo decode_as(ByteView in) {
  GeneralInfo m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    if (n == 1 && varint(v)) m.ntp_time = *varint(v);
    // The library's one lossy UTF-8 decoder: invalid sequences become U+FFFD.
    if (n == 2 && bytes(v)) m.text = lossy_utf8(*bytes(v));
    take_varint(m.values, 3, n, v);
  });
  return m;
}

template <>
BandwidthSettings decode_as(ByteView in) {
  BandwidthSettings m;
  each_field(in, [&](std::uint32_t n, const auto& v) { take_varint(m.values, 1, n, v); });
  return m;
}

template <>
StreamGroupPayload decode_as(ByteView in) {
  StreamGroupPayload m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    take_varint(m.values, 1, n, v);
    if (n == 9) take_bytes(m.field9, v);
    if (n == 10 && varint(v)) m.field10 = static_cast<std::uint32_t>(*varint(v));
  });
  return m;
}

template <>
StreamGroupStream decode_as(ByteView in) {
  StreamGroupStream m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    take_varint(m.values, 1, n, v);
    if (n == 10) take_bytes(m.field10, v);
    if (n == 11) take_bytes(m.field11, v);
    take_varint(m.tail, 12, n, v);
  });
  return m;
}

template <>
SettingsU1 decode_as(ByteView in) {
  SettingsU1 m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    if (n == 1 && varint(v)) m.value = static_cast<std::uint32_t>(*varint(v));
    if (n == 2 && bytes(v)) m.codecs.push_back(decode_as<CodecFeatures>(*bytes(v)));
  });
  return m;
}

template <>
StreamGroup decode_as(ByteView in) {
  StreamGroup m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    if (n == 1 && varint(v)) m.value = static_cast<std::uint32_t>(*varint(v));
    if (n == 2 && bytes(v)) m.payloads.push_back(decode_as<StreamGroupPayload>(*bytes(v)));
    if (n == 3 && bytes(v)) m.streams.push_back(decode_as<StreamGroupStream>(*bytes(v)));
    if (n == 4 && bytes(v)) m.settings = decode_as<SettingsU1>(*bytes(v));
  });
  return m;
}

[[noreturn]] void negotiation(std::string text) { core_device::raise(CoreDeviceError::negotiation(std::move(text))); }

}  // namespace

Bytes MediaNegotiationBlob::encode() const {
  Encoder e;
  if (general) message(e, 1, *general);
  if (bandwidth) message(e, 2, *bandwidth);
  if (codec) message(e, 3, *codec);
  for (const auto& group : stream_groups) message(e, 7, group);
  return std::move(e).take();
}

MediaNegotiationBlob MediaNegotiationBlob::decode(ByteView in) {
  MediaNegotiationBlob m;
  each_field(in, [&](std::uint32_t n, const auto& v) {
    const ByteView* nested = bytes(v);
    if (!nested) return;
    if (n == 1) m.general = decode_as<GeneralInfo>(*nested);
    if (n == 2) m.bandwidth = decode_as<BandwidthSettings>(*nested);
    if (n == 3) m.codec = decode_as<CodecFeatures>(*nested);
    if (n == 7) m.stream_groups.push_back(decode_as<StreamGroup>(*nested));
  });
  return m;
}

MediaNegotiationBlob MediaNegotiationBlob::video_offer(std::uint32_t stream) {
  const Bytes features = to_bytes(kVideoFeatures);
  StreamGroupPayload payload;
  payload.values[0] = 1;
  payload.values[1] = kVideoPayloadType;
  StreamGroupStream video;
  video.values[3] = stream;         // field 4
  video.values[5] = kVideoBitrate;  // field 6
  StreamGroup group{
      kVideoGroupKind, {payload}, {video}, SettingsU1{stream, {CodecFeatures{kVideoPayloadType, features}}}};
  MediaNegotiationBlob blob;
  blob.general = GeneralInfo{ntp_now(), {}, {}};
  blob.codec = CodecFeatures{0, features};
  blob.stream_groups.push_back(std::move(group));
  return blob;
}

Bytes MediaNegotiationBlob::to_negotiator_offer() const {
  try {
    return zlib_compress(encode(), kOfferLevel);
  } catch (const ZlibError& e) {
    negotiation((e.stage() == ZlibError::Stage::Finish ? "zlib finish: " : "zlib compress: ") + std::string(e.what()));
  }
}

MediaNegotiationBlob MediaNegotiationBlob::from_negotiator_offer(ByteView bytes) {
  Bytes inflated;
  try {
    inflated = zlib_decompress(bytes, kMaxInflatedBlob);
  } catch (const ZlibError& e) {
    negotiation(std::string("zlib decompress: ") + e.what());
  }
  return decode(inflated);
}

MediaNegotiationBlob parse_answer_media_blob(ByteView bytes) {
  plist::Value answer;
  try {
    answer = plist::from_bytes(bytes);
  } catch (const plist::Error& e) {
    negotiation(std::string("answer plist decode: ") + e.what());
  }
  const auto* d = answer.as_dictionary();
  const Bytes* blob = d ? d->get_data(kAnswerBlobKey) : nullptr;
  if (!blob) core_device::raise(CoreDeviceError::missing_field(kAnswerBlobKey));
  return MediaNegotiationBlob::decode(*blob);
}

}  // namespace pelorus::services::display_stream
