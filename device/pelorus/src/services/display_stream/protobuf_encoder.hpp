// The protobuf wire format as the media blobs need it: unsigned varints and length-delimited fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::services::display_stream {

class Encoder {
 public:
  static constexpr std::uint8_t kVarint = 0;
  static constexpr std::uint8_t kLengthDelimited = 2;

  // Base-128, least significant group first; values are never sign-extended.
  void write_varint(std::uint64_t value);
  void write_key(std::uint32_t field, std::uint8_t wire_type) { write_varint(std::uint64_t{field} << 3 | wire_type); }
  void uint_field(std::uint32_t field, std::uint64_t value) {
    write_key(field, kVarint);
    write_varint(value);
  }
  void bytes_field(std::uint32_t field, ByteView bytes);
  void string_field(std::uint32_t field, std::string_view text) { bytes_field(field, as_bytes(text)); }
  // `build` writes the nested message into its own encoder, which then becomes a bytes field.
  void message_field(std::uint32_t field, const std::function<void(Encoder&)>& build);

  const Bytes& bytes() const { return buffer_; }
  Bytes take() && { return std::move(buffer_); }

 private:
  Bytes buffer_;
};

// A format-description entry of a video message: field 2 holding {1: 1, 2: value, 3: 50115, 4: 0}.
void write_format_description(Encoder& encoder, std::uint64_t value);

}  // namespace pelorus::services::display_stream
