/*
 * Appends keys, varints and length-prefixed bytes to one growing buffer.
 */
#include "services/display_stream/protobuf_encoder.hpp"

namespace pelorus::services::display_stream {

void Encoder::write_varint(std::uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low 7 bits plus the continuation bit: 300 gives AC, then 02.
    buffer_.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  buffer_.push_back(static_cast<std::uint8_t>(value));
}

void Encoder::bytes_field(std::uint32_t field, ByteView bytes) {
  write_key(field, kLengthDelimited);
  write_varint(bytes.size());
  append(buffer_, bytes);
}

// The length comes before the content, so the nested message must be complete before its size can
// be written.
void Encoder::message_field(std::uint32_t field, const std::function<void(Encoder&)>& build) {
  Encoder nested;
  build(nested);
  bytes_field(field, nested.bytes());
}

void write_format_description(Encoder& encoder, std::uint64_t value) {
  encoder.message_field(2, [value](Encoder& m) {
    m.uint_field(1, 1);
    m.uint_field(2, value);
    m.uint_field(3, 50115);
    m.uint_field(4, 0);
  });
}

}  // namespace pelorus::services::display_stream
