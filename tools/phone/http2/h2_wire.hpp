// Raw HTTP/2 frames for test peers: read and write whole frames on a stream.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "core/bytes.hpp"
#include "core/read_write.hpp"

namespace pelorus::http2::testing {

struct H2Frame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  Bytes payload;

  friend bool operator==(const H2Frame&, const H2Frame&) = default;
};

inline constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4, kPing = 0x6,
                              kGoAway = 0x7, kWindowUpdate = 0x8;

inline Bytes h2_bytes(const H2Frame& f) {
  Bytes out;
  out.push_back(std::uint8_t(f.payload.size() >> 16));
  out.push_back(std::uint8_t(f.payload.size() >> 8));
  out.push_back(std::uint8_t(f.payload.size()));
  out.push_back(f.type);
  out.push_back(f.flags);
  append_be32(out, f.stream);
  append(out, f.payload);
  return out;
}

inline H2Frame window_update_frame(std::uint32_t stream, std::uint32_t increment) {
  H2Frame f{kWindowUpdate, 0, stream, {}};
  append_be32(f.payload, increment);
  return f;
}

inline H2Frame settings_frame(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> settings,
                              std::uint32_t stream = 0) {
  H2Frame f{kSettings, 0, stream, {}};
  for (const auto& [id, value] : settings) {
    append_be16(f.payload, id);
    append_be32(f.payload, value);
  }
  return f;
}

inline asio::awaitable<H2Frame> read_h2_frame(ReadWrite& stream) {
  Bytes header = co_await read_exact(stream, 9);
  H2Frame f;
  const std::size_t length = std::size_t(header[0]) << 16 | std::size_t(header[1]) << 8 | header[2];
  f.type = header[3];
  f.flags = header[4];
  f.stream = load_be32(header.data() + 5);
  f.payload = co_await read_exact(stream, length);
  co_return f;
}

inline asio::awaitable<void> write_h2_frame(ReadWrite& stream, const H2Frame& f) {
  co_await write_all_flush(stream, h2_bytes(f));
}

inline std::string describe(const H2Frame& f) {
  return "frame(type " + std::to_string(f.type) + ", flags " + std::to_string(f.flags) + ", stream " +
         std::to_string(f.stream) + ", " + std::to_string(f.payload.size()) + " bytes)";
}

}  // namespace pelorus::http2::testing
