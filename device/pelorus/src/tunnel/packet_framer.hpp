// The tunnel's byte stream cut into IP packets, and the packets' addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/bytes.hpp"

namespace pelorus::tunnel {

// Cuts the tunnel's byte stream into IP packets (IPv6 and IPv4, by the version nibble). The
// stream is read straight into blocks of the framer's, and the packets it cuts stay where they
// arrived: a packet may be lent out with its block, which lives as long as anyone holds it.
class PacketFramer {
 public:
  PacketFramer();
  ~PacketFramer();
  PacketFramer(const PacketFramer&) = delete;
  PacketFramer& operator=(const PacketFramer&) = delete;

  // Room for the next stream bytes, in the current block; never empty.
  std::span<std::uint8_t> room();
  // Counts `n` bytes written at the start of room() as arrived.
  void commit(std::size_t n);
  // Appends stream bytes (a copy).
  void feed(ByteView bytes);
  // The next whole packet, in the current block, or nothing until more bytes arrive. A stream
  // that cannot hold an IP packet here (unknown version, IPv4 length shorter than its header)
  // fails with InternalError; the stream is then lost.
  std::optional<std::span<std::uint8_t>> next();
  // The current block: holding it keeps the packets next() gave valid and unchanged.
  const std::shared_ptr<std::uint8_t[]>& block() const { return block_; }
  // Blocks alive, the current one among them: lent packets keep theirs alive.
  std::size_t live_blocks() const;
  std::size_t buffered() const { return end_ - at_; }

 private:
  struct Blocks;
  // Moves the bytes not yet cut into a fresh block.
  void rotate();

  std::shared_ptr<Blocks> blocks_;
  std::shared_ptr<std::uint8_t[]> block_;
  std::size_t at_ = 0;      // start of the bytes not yet cut
  std::size_t end_ = 0;     // end of the bytes arrived
  std::size_t wanted_ = 0;  // length of the packet at at_, once its header has arrived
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
