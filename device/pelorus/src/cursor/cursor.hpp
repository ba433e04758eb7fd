// Kept for callers outside the program's roads: nothing in the program calls it.
// A reader over a byte buffer that never reads past its end, for protocols made of raw bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "core/bytes.hpp"

namespace pelorus::cursor {

__extension__ typedef unsigned __int128 U128;

// Every operation that needs bytes answers nothing, and leaves the position where it was, when the
// buffer does not hold them; the reading operations move past what they give.
class Cursor {
 public:
  explicit Cursor(ByteView bytes) : bytes_(bytes) {}

  std::size_t position() const { return pos_; }
  // True when the buffer itself is empty, wherever the position is.
  bool is_empty() const { return bytes_.empty(); }

  std::optional<ByteView> read(std::size_t n);
  std::optional<ByteView> peek(std::size_t n) const;
  // The bytes from the position up to `end`; nothing when `end` lies before the position or past the buffer.
  std::optional<ByteView> read_to(std::size_t end);
  std::optional<ByteView> peek_to(std::size_t end) const;
  // Everything left; the position moves to the end.
  ByteView remaining();
  // Skips n bytes without looking at them; false when there are fewer.
  bool read_assert_zero(std::size_t n);

  std::optional<std::int8_t> read_i8();
  std::optional<std::uint16_t> read_be_u16() { return read_uint<std::uint16_t>(true); }
  std::optional<std::uint32_t> read_be_u32() { return read_uint<std::uint32_t>(true); }
  std::optional<std::uint64_t> read_be_u64() { return read_uint<std::uint64_t>(true); }
  std::optional<U128> read_be_u128() { return read_uint<U128>(true); }
  std::optional<std::uint16_t> read_le_u16() { return read_uint<std::uint16_t>(false); }
  std::optional<std::uint32_t> read_le_u32() { return read_uint<std::uint32_t>(false); }
  std::optional<std::uint64_t> read_le_u64() { return read_uint<std::uint64_t>(false); }
  std::optional<U128> read_le_u128() { return read_uint<U128>(false); }
  std::optional<float> read_be_f32();
  std::optional<float> read_le_f32();

  std::optional<std::array<std::uint8_t, 2>> take_2() { return take<2>(); }
  std::optional<std::array<std::uint8_t, 3>> take_3() { return take<3>(); }
  std::optional<std::array<std::uint8_t, 4>> take_4() { return take<4>(); }
  std::optional<std::array<std::uint8_t, 8>> take_8() { return take<8>(); }
  std::optional<std::array<std::uint8_t, 20>> take_20() { return take<20>(); }
  std::optional<std::array<std::uint8_t, 32>> take_32() { return take<32>(); }

  // A dump of the n bytes on each side of the position (hex, characters, offsets), for debugging.
  std::string reveal_text(std::size_t n) const;
  // reveal_text on a diagnostics stream (standard error by default: standard output carries results).
  void reveal(std::size_t n, std::ostream& out) const;
  void reveal(std::size_t n) const;

 private:
  // Whether n more bytes lie after the position, without overflow.
  bool has(std::size_t n) const { return n <= bytes_.size() - pos_; }

  template <class T>
  std::optional<T> read_uint(bool big_endian) {
    auto bytes = read(sizeof(T));
    if (!bytes) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      const std::uint8_t b = (*bytes)[big_endian ? i : sizeof(T) - 1 - i];
      value = static_cast<T>(value << 8) | b;
    }
    return value;
  }

  template <std::size_t N>
  std::optional<std::array<std::uint8_t, N>> take() {
    auto bytes = read(N);
    if (!bytes) return std::nullopt;
    std::array<std::uint8_t, N> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
  }

  ByteView bytes_;
  std::size_t pos_ = 0;
};

}  // namespace pelorus::cursor
