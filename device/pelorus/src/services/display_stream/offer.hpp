// The media-negotiation offer: a binary property list around the zlib-compressed media blob.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bytes.hpp"
#include "crypto/random.hpp"
#include "services/display_stream/media_blob.hpp"

namespace pelorus::services::display_stream {

inline constexpr std::int64_t kAudioOfferMode = 6;
inline constexpr std::int64_t kVideoOfferMode = 5;
inline constexpr int kMediaBlobCompressionLevel = 6;

// Throws the CoreDevice error Negotiation when compressing or serialising fails.
Bytes build_offer_plist(std::string_view call_identifier, const CallInfoBlob& info, ByteView blob, std::int64_t mode);

// The audio stream's identifier is the low 32 bits of a fresh random UUID.
Bytes build_screen_audio_offer(std::string_view call_identifier, const CallInfoBlob& info,
                               crypto::RandomSource& random = crypto::system_random());
Bytes build_screen_video_offer(std::string_view call_identifier, const CallInfoBlob& info,
                               std::uint32_t stream_identifier);

// The low 32 bits of the UUID's 128-bit value.
std::uint32_t stream_identifier_of(const Uuid& uuid);

}  // namespace pelorus::services::display_stream
