// The media blobs of a stream offer (protobuf, written field by field in a fixed order) and the
// description of the Mac as a call endpoint.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "services/display_stream/protobuf_encoder.hpp"

namespace pelorus::services::display_stream {

// The Mac as a call endpoint: fields 1..7, the last two written only when present.
struct CallInfoBlob {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  std::string model;  // a Mac model identifier, e.g. "Mac17,7"
  std::string version;
  std::string build;
  std::optional<std::string> sixth;
  std::optional<std::string> seventh;

  Bytes encode() const;
};

// Seconds since 1900 in the upper 32 bits (modulo 2^32), the binary fraction in the lower ones;
// a clock before 1970 reads as 1970-01-01.
std::uint64_t ntp_timestamp(std::chrono::system_clock::time_point time);
std::uint64_t ntp_now();

void write_blob_tail(Encoder& encoder, std::uint64_t ntp_time);
Bytes build_audio_media_blob(std::uint32_t stream_identifier, std::uint64_t ntp_time);
Bytes build_screen_media_blob(std::uint32_t stream_identifier, std::uint64_t ntp_time);

}  // namespace pelorus::services::display_stream
