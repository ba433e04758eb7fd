// Raw HTTP/2 frames as the phone's servers read and write them: whole frames on a stream.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "core/bytes.hpp"
#include "core/read_write.hpp"

namespace tools::phone::http2 {

// A frame without its length field: h2_bytes derives that from the payload's size, so the two
// cannot disagree.
struct H2Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  pelorus::Bytes payload;

  friend bool operator==(const H2Frame&, const H2Frame&) = default;
};

inline constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6,
                              kGoAway = 0x7, kWindowUpdate = 0x8;

pelorus::Bytes h2_bytes(const H2Frame& f);

H2Frame window_update_frame(std::uint32_t stream, std::uint32_t increment);

// Each pair becomes six payload bytes, identifier then value, in the order given; an empty list
// gives an empty payload.
H2Frame settings_frame(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> settings,
                       std::uint32_t stream = 0);

// Let one read finish before starting the next on the same stream, or the two would take each
// other's bytes.
asio::awaitable<H2Frame> read_h2_frame(pelorus::ReadWrite& stream);

asio::awaitable<void> write_h2_frame(pelorus::ReadWrite& stream, const H2Frame& f);

std::string describe(const H2Frame& f);

}  // namespace tools::phone::http2
