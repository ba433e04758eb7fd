// The media negotiation blob of a display-stream offer: protobuf messages with numbered fields,
// their encoders and lenient decoders, a ready-made video offer and the zlib wrapping.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.hpp"
#include "services/display_stream/protobuf_encoder.hpp"

namespace pelorus::services::display_stream {

// An offer's blob inflates to at most this much; a larger stream from the phone is refused.
inline constexpr std::size_t kMaxInflatedBlob = 16 * 1024 * 1024;

// Fields are named by number where nothing tells their meaning; `values` hold consecutive varint
// fields.
struct GeneralInfo {
  std::uint64_t ntp_time = 0;             // 1, all 64 bits
  std::string text;                       // 2
  std::array<std::uint32_t, 4> values{};  // 3 to 6
  friend bool operator==(const GeneralInfo&, const GeneralInfo&) = default;
};

struct BandwidthSettings {
  std::array<std::uint32_t, 5> values{};  // 1 to 5
  friend bool operator==(const BandwidthSettings&, const BandwidthSettings&) = default;
};

struct CodecFeatures {
  std::uint32_t value = 0;  // 1
  Bytes features;           // 2
  friend bool operator==(const CodecFeatures&, const CodecFeatures&) = default;
};

struct StreamGroupPayload {
  std::array<std::uint32_t, 8> values{};  // 1 to 8
  Bytes field9;
  std::uint32_t field10 = 0;
  friend bool operator==(const StreamGroupPayload&, const StreamGroupPayload&) = default;
};

struct StreamGroupStream {
  std::array<std::uint32_t, 9> values{};  // 1 to 9
  Bytes field10;
  Bytes field11;
  std::array<std::uint32_t, 4> tail{};  // 12 to 15
  friend bool operator==(const StreamGroupStream&, const StreamGroupStream&) = default;
};

struct SettingsU1 {
  std::uint32_t value = 0;            // 1
  std::vector<CodecFeatures> codecs;  // 2, repeated
  friend bool operator==(const SettingsU1&, const SettingsU1&) = default;
};

struct StreamGroup {
  std::uint32_t value = 0;                   // 1
  std::vector<StreamGroupPayload> payloads;  // 2, repeated
  std::vector<StreamGroupStream> streams;    // 3, repeated
  std::optional<SettingsU1> settings;        // 4
  friend bool operator==(const StreamGroup&, const StreamGroup&) = default;
};

struct MediaNegotiationBlob {
  std::optional<GeneralInfo> general;          // 1
  std::optional<BandwidthSettings> bandwidth;  // 2
  std::optional<CodecFeatures> codec;          // 3
  std::vector<StreamGroup> stream_groups;      // 7, repeated

  // Ascending field numbers; varints always, bytes only when not empty, present messages always.
  Bytes encode() const;
  // Never fails: unknown or mistyped fields are passed over, a malformed message ends where it
  // breaks and keeps what was read.
  static MediaNegotiationBlob decode(ByteView bytes);

  // One stream group for a video stream of identifier `stream`, stamped with the current time.
  static MediaNegotiationBlob video_offer(std::uint32_t stream);
  // The encoded blob compressed with zlib at level 6 (CoreDevice negotiation errors).
  Bytes to_negotiator_offer() const;
  // An offer inflated, up to kMaxInflatedBlob, and decoded (CoreDevice negotiation errors).
  static MediaNegotiationBlob from_negotiator_offer(ByteView bytes);

  friend bool operator==(const MediaNegotiationBlob&, const MediaNegotiationBlob&) = default;
};

// The blob of a negotiator answer: the property list's "avcMediaStreamNegotiatorMediaBlob" data,
// decoded as it is (an answer is not compressed). CoreDevice errors.
MediaNegotiationBlob parse_answer_media_blob(ByteView bytes);

}  // namespace pelorus::services::display_stream
