/*
 * Walks a protobuf message from front to back, with one position shared by both methods. Each call
 * reads a key, then returns the field or skips it and tries the next. A nested message comes back
 * as a view, which a caller can read with a Decoder of its own.
 */
#include "services/display_stream/protobuf_decoder.hpp"

namespace pelorus::services::display_stream {
namespace {

constexpr std::uint64_t kVarint = 0;
constexpr std::uint64_t kFixed64 = 1;
constexpr std::uint64_t kLengthDelimited = 2;
constexpr std::uint64_t kFixed32 = 5;
constexpr int kMaxVarintBytes = 10;

}  // namespace

std::optional<std::uint64_t> Decoder::read_varint() {
  std::uint64_t value = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    if (pos_ >= bytes_.size()) return std::nullopt;
    const std::uint8_t byte = bytes_[pos_++];
    // The tenth byte is shifted by 63, so just its lowest bit still fits.
    value |= std::uint64_t{byte & 0x7Fu} << (7 * i);
    if (!(byte & 0x80)) return value;
  }
  return std::nullopt;
}

std::optional<ProtobufField> Decoder::next_field() {
  for (;;) {
    if (pos_ >= bytes_.size()) return std::nullopt;
    const auto key = read_varint();
    if (!key) return std::nullopt;
    const auto number = static_cast<std::uint32_t>(*key >> 3);
    switch (*key & 7) {
      case kVarint: {
        const auto value = read_varint();
        if (!value) return std::nullopt;
        return ProtobufField{number, *value};
      }
      case kLengthDelimited: {
        const auto length = read_varint();
        // Comparing with the bytes left avoids adding `pos_` and a huge length, which could wrap
        // around.
        if (!length || *length > bytes_.size() - pos_) return std::nullopt;
        const ByteView field = bytes_.subspan(pos_, static_cast<std::size_t>(*length));
        pos_ += field.size();
        return ProtobufField{number, field};
      }
      case kFixed64:
      case kFixed32: {
        const std::size_t skip = (*key & 7) == kFixed64 ? 8 : 4;
        // A skip that ends exactly at the end also returns nothing, as no field can follow.
        if (skip >= bytes_.size() - pos_) return std::nullopt;
        pos_ += skip;
        continue;
      }
      default:
        return std::nullopt;
    }
  }
}

}  // namespace pelorus::services::display_stream
