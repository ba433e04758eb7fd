// Reading the protobuf wire format field by field, leniently: a fault ends the message.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/bytes.hpp"

namespace pelorus::services::display_stream {

struct ProtobufField {
  std::uint32_t number = 0;
  // A varint's value, or a length-delimited field's bytes (a view into the decoder's input).
  std::variant<std::uint64_t, ByteView> value;
};

class Decoder {
 public:
  explicit Decoder(ByteView bytes) : bytes_(bytes) {}

  // The next varint or length-delimited field; fields of wire types 1 and 5 are skipped. Nothing at
  // the end, at any other wire type and at any fault: the message ends there.
  std::optional<ProtobufField> next_field();
  // 7 bits a byte, least significant group first, at most 10 bytes; nothing when the bytes run out
  // or a tenth byte still says more follow.
  std::optional<std::uint64_t> read_varint();

 private:
  ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace pelorus::services::display_stream
