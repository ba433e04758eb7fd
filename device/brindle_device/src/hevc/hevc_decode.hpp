// One HEVC access unit decoded on its own into 32-bit BGRA pixels, by FFmpeg's decoder in place of
// the platform's. Nothing in the program calls it: the app side decodes the live screen itself.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/bytes.hpp"

namespace brindle_device::hevc {

inline constexpr std::string_view kNoParameterSets = "no parameter sets or slices in the frame";

// Rows of width × 4 bytes (blue, green, red, alpha), the top row first.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  pelorus::Bytes bgra;
};

// The access unit (Annex B, its parameter sets in front): its picture; kNoParameterSets when VPS,
// SPS, PPS or a slice is missing, else the decoder's failure.
std::variant<Picture, std::string> decode(pelorus::ByteView frame);

}  // namespace brindle_device::hevc
