/*
 * Reads a byte buffer through one position that stays within it. The reading calls get their bytes
 * from the matching peek and move the position only after it succeeds, so a failed read can be
 * followed by another attempt. Views point into the caller's buffer, which must outlive them.
 */
#include "cursor/cursor.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <iostream>

namespace pelorus::cursor {
namespace {

constexpr const char* kHexLabel = "Hex:";
constexpr const char* kAsciiLabel = "Ascii:";
constexpr const char* kOffsetLabel = "Offset:";
constexpr std::size_t kLabelWidth = 8;
// Every column is as wide as the widest offset it may show.
constexpr int kColumnWidth = 6;

std::string label(const char* text) {
  std::string out(text);
  out.resize(kLabelWidth, ' ');
  return out;
}

// Aligns a cell to the right: "41" at the position becomes "[41]" after two spaces. Wider cells
// are kept whole.
std::string column(const std::string& cell, bool at_position) {
  std::string text = at_position ? "[" + cell + "]" : cell;
  if (text.size() < kColumnWidth) text.insert(0, kColumnWidth - text.size(), ' ');
  return text;
}

}  // namespace

std::optional<ByteView> Cursor::read(std::size_t n) {
  auto bytes = peek(n);
  if (bytes) pos_ += n;
  return bytes;
}

std::optional<ByteView> Cursor::peek(std::size_t n) const {
  if (!has(n)) return std::nullopt;
  return bytes_.subspan(pos_, n);
}

std::optional<ByteView> Cursor::read_to(std::size_t end) {
  auto bytes = peek_to(end);
  if (bytes) pos_ = end;
  return bytes;
}

std::optional<ByteView> Cursor::peek_to(std::size_t end) const {
  // An end equal to the position is valid and gives an empty view, not nothing.
  if (end < pos_ || end > bytes_.size()) return std::nullopt;
  return bytes_.subspan(pos_, end - pos_);
}

ByteView Cursor::remaining() {
  ByteView rest = bytes_.subspan(pos_);
  pos_ = bytes_.size();
  return rest;
}

bool Cursor::read_assert_zero(std::size_t n) { return read(n).has_value(); }

std::optional<std::int8_t> Cursor::read_i8() {
  auto bytes = read(1);
  if (!bytes) return std::nullopt;
  return static_cast<std::int8_t>((*bytes)[0]);
}

std::optional<float> Cursor::read_be_f32() {
  auto bits = read_be_u32();
  if (!bits) return std::nullopt;
  return std::bit_cast<float>(*bits);
}

std::optional<float> Cursor::read_le_f32() {
  auto bits = read_le_u32();
  if (!bits) return std::nullopt;
  return std::bit_cast<float>(*bits);
}

std::string Cursor::reveal_text(std::size_t n) const {
  // Stops at the start of the buffer: position 3 with n = 5 starts at 0.
  const std::size_t start = pos_ - std::min(pos_, n);
  // The + 1 takes in the byte at the position itself: position 3 with n = 2 shows bytes 1 to 5.
  // Limiting n to the buffer size first keeps a huge n from overflowing the sum.
  const std::size_t end = std::min(bytes_.size(), pos_ + std::min(n, bytes_.size()) + 1);
  std::string hex = label(kHexLabel), ascii = label(kAsciiLabel), offset = label(kOffsetLabel);
  for (std::size_t i = start; i < end; ++i) {
    const std::uint8_t b = bytes_[i];
    const bool here = i == pos_;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", b);
    hex += column(digits, here);
    ascii += column(std::string(1, b >= 32 && b <= 126 ? static_cast<char>(b) : '.'), here);
    const long long relative = static_cast<long long>(i) - static_cast<long long>(pos_);
    offset += column(std::to_string(relative), here);
  }
  return "Reveal around pos " + std::to_string(pos_) + " (" + std::to_string(n) + " bytes):\n" + hex + "\n" + ascii +
         "\n" + offset + "\n";
}

void Cursor::reveal(std::size_t n, std::ostream& out) const { out << reveal_text(n); }

void Cursor::reveal(std::size_t n) const { reveal(n, std::cerr); }

}  // namespace pelorus::cursor
