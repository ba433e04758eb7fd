// The tunnel's byte stream cut into IP packets, and the packets' addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/bytes.hpp"

namespace pelorus::tunnel {

// Cuts the tunnel's byte stream into IP packets (IPv6 and IPv4, by the version nibble).
class PacketFramer {
 public:
  // Appends stream bytes.
  void feed(ByteView bytes);
  // The next whole packet, or nothing until more bytes arrive. A stream that cannot hold an IP
  // packet here (unknown version, IPv4 length shorter than its header) fails with
  // InternalError; the stream is then lost.
  std::optional<ByteView> next();
  std::size_t buffered() const { return buffer_.size() - at_; }

 private:
  Bytes buffer_;
  std::size_t at_ = 0;
};

// An address of the tunnel in wire form: 4 or 16 bytes.
struct WireAddress {
  std::uint8_t bytes[16] = {};
  std::uint8_t length = 0;
};

// Parses an IPv6 or IPv4 address text; nothing when it is neither.
std::optional<WireAddress> parse_wire_address(const char* text);

// Whether an IP packet goes from `source` to `destination` (same family, both addresses equal).
bool packet_between(ByteView packet, const WireAddress& source, const WireAddress& destination);

struct SynMss {
  std::uint16_t destination_port = 0;
  std::uint16_t mss = 0;
};

// The MSS option of a TCP segment with SYN set (IPv6 without extension headers, or IPv4).
std::optional<SynMss> syn_mss(ByteView packet);

}  // namespace pelorus::tunnel
