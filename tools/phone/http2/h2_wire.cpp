/*
 * Converts between H2Frame values and the HTTP/2 wire form, a nine-byte header followed by the
 * payload. The builders only fill in a frame; h2_bytes lays it out, write_h2_frame sends the
 * result in one piece, and read_h2_frame does the reverse.
 */
#include "tools/phone/http2/h2_wire.hpp"

namespace tools::phone::http2 {

using pelorus::append;
using pelorus::append_be16;
using pelorus::append_be32;
using pelorus::Bytes;
using pelorus::load_be32;
using pelorus::read_exact;
using pelorus::ReadWrite;
using pelorus::write_all_flush;

Bytes h2_bytes(const H2Frame& f) {
  Bytes out;
  // The length takes 24 bits, high byte first: 66051 payload bytes are written as 1, 2, 3. A
  // payload must therefore stay below 16777216 bytes.
  out.push_back(std::uint8_t(f.payload.size() >> 16));
  out.push_back(std::uint8_t(f.payload.size() >> 8));
  out.push_back(std::uint8_t(f.payload.size()));
  out.push_back(f.type);
  out.push_back(f.flags);
  append_be32(out, f.stream);
  append(out, f.payload);
  return out;
}

H2Frame window_update_frame(std::uint32_t stream, std::uint32_t increment) {
  H2Frame f{kWindowUpdate, 0, stream, {}};
  append_be32(f.payload, increment);
  return f;
}

H2Frame settings_frame(std::initializer_list<std::pair<std::uint16_t, std::uint32_t>> settings, std::uint32_t stream) {
  H2Frame f{kSettings, 0, stream, {}};
  for (const auto& [id, value] : settings) {
    append_be16(f.payload, id);
    append_be32(f.payload, value);
  }
  return f;
}

asio::awaitable<H2Frame> read_h2_frame(ReadWrite& stream) {
  Bytes header = co_await read_exact(stream, 9);
  H2Frame f;
  const std::size_t length = std::size_t(header[0]) << 16 | std::size_t(header[1]) << 8 | header[2];
  f.type = header[3];
  f.flags = header[4];
  // All 32 bits are kept, the reserved top bit included, so a peer that sets it shows up as a
  // different stream number.
  f.stream = load_be32(header.data() + 5);
  f.payload = co_await read_exact(stream, length);
  co_return f;
}

asio::awaitable<void> write_h2_frame(ReadWrite& stream, const H2Frame& f) {
  co_await write_all_flush(stream, h2_bytes(f));
}

std::string describe(const H2Frame& f) {
  return "frame(type " + std::to_string(f.type) + ", flags " + std::to_string(f.flags) + ", stream " +
         std::to_string(f.stream) + ", " + std::to_string(f.payload.size()) + " bytes)";
}

}  // namespace tools::phone::http2
