/*
 * Cuts a byte stream into IP packets in place and reads the few header fields the tunnel needs.
 * Bytes enter through room() and commit(), or feed(), and next() is called until it returns
 * nothing. Blocks are shared, so a lent packet outlives the framer's move to another block. The
 * free functions check lengths before reading a packet.
 */
#include "tunnel/packet_framer.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/pelorus_error.hpp"

namespace pelorus::tunnel {
namespace {

constexpr std::size_t kIpv6HeaderLength = 40;
constexpr std::size_t kIpv4HeaderLength = 20;
// A block holds the largest IP packet several times over; a read with less room than kMinRoom
// left starts the next block, and the bytes of a packet cut in two move along with it.
constexpr std::size_t kBlockLength = 256 * 1024;
constexpr std::size_t kMinRoom = 32 * 1024;
constexpr std::size_t kSpareBlocks = 4;

}  // namespace

// The framer's blocks: a few spares kept for reuse and the count of those alive. A block comes
// back here from whichever thread lets go of its last packet, so all of it is under the mutex.
struct PacketFramer::Blocks : std::enable_shared_from_this<Blocks> {
  std::mutex mutex;
  std::vector<std::unique_ptr<std::uint8_t[]>> spare;
  std::size_t live = 0;

  std::shared_ptr<std::uint8_t[]> take() {
    std::unique_ptr<std::uint8_t[]> memory;
    {
      std::lock_guard lock(mutex);
      if (!spare.empty()) {
        memory = std::move(spare.back());
        spare.pop_back();
      }
    }
    if (!memory) memory = std::make_unique_for_overwrite<std::uint8_t[]>(kBlockLength);
    // The deleter holds the pool itself, so a block released after the framer is gone still has
    // somewhere to return to.
    std::shared_ptr<std::uint8_t[]> block(memory.release(),
                                          [self = shared_from_this()](std::uint8_t* p) { self->give_back(p); });
    std::lock_guard lock(mutex);
    ++live;
    return block;
  }

  void give_back(std::uint8_t* p) {
    // Declared before the lock, so a block that finds the spares full is freed after the mutex is
    // released.
    std::unique_ptr<std::uint8_t[]> memory(p);
    std::lock_guard lock(mutex);
    --live;
    if (spare.size() < kSpareBlocks) spare.push_back(std::move(memory));
  }
};

PacketFramer::PacketFramer() : blocks_(std::make_shared<Blocks>()), block_(blocks_->take()) {}
PacketFramer::~PacketFramer() = default;

std::span<std::uint8_t> PacketFramer::room() {
  // The second test makes room for a packet already begun: one of 65000 bytes at offset 200000
  // would end at 265000, past the block's 262144. Since this may switch blocks, whoever keeps a
  // packet must hold its block beforehand.
  if (kBlockLength - end_ < kMinRoom || at_ + wanted_ > kBlockLength) rotate();
  return {block_.get() + end_, kBlockLength - end_};
}

void PacketFramer::commit(std::size_t n) { end_ += std::min(n, kBlockLength - end_); }

void PacketFramer::feed(ByteView bytes) {
  while (!bytes.empty()) {
    const std::span<std::uint8_t> to = room();
    const std::size_t n = std::min(to.size(), bytes.size());
    std::memcpy(to.data(), bytes.data(), n);
    commit(n);
    bytes = bytes.subspan(n);
  }
}

void PacketFramer::rotate() {
  std::shared_ptr<std::uint8_t[]> fresh = blocks_->take();
  // Copies only the uncut tail; the old block is left unchanged for those still holding it.
  std::memcpy(fresh.get(), block_.get() + at_, end_ - at_);
  end_ -= at_;
  at_ = 0;
  block_ = std::move(fresh);
}

std::size_t PacketFramer::live_blocks() const {
  std::lock_guard lock(blocks_->mutex);
  return blocks_->live;
}

std::optional<std::span<std::uint8_t>> PacketFramer::next() {
  const std::size_t have = end_ - at_;
  if (have == 0) return std::nullopt;
  std::uint8_t* p = block_.get() + at_;
  std::size_t length = 0;
  switch (p[0] >> 4) {
    case 6:
      // The length field lies in bytes 4 and 5 and leaves out the header: 60 there means a packet
      // of 100 bytes.
      if (have < 6) return std::nullopt;
      length = kIpv6HeaderLength + load_be16(p + 4);
      break;
    case 4:
      // IPv4 keeps its length in bytes 2 and 3, header included.
      if (have < 4) return std::nullopt;
      length = load_be16(p + 2);
      if (length < kIpv4HeaderLength) throw PelorusError::internal_error("tunnel packet shorter than its IPv4 header");
      break;
    default:
      throw PelorusError::internal_error("tunnel stream does not hold an IP packet");
  }
  if (have < length) {
    // Remembered so that room() can see whether the rest fits in this block.
    wanted_ = length;
    return std::nullopt;
  }
  at_ += length;
  wanted_ = 0;
  return std::span<std::uint8_t>(p, length);
}

std::optional<WireAddress> parse_wire_address(const char* text) {
  WireAddress address;
  if (inet_pton(AF_INET6, text, address.bytes) == 1) {
    address.length = 16;
    return address;
  }
  if (inet_pton(AF_INET, text, address.bytes) == 1) {
    address.length = 4;
    return address;
  }
  return std::nullopt;
}

bool packet_between(ByteView packet, const WireAddress& source, const WireAddress& destination) {
  if (packet.empty() || source.length != destination.length) return false;
  const unsigned version = packet[0] >> 4;
  std::size_t src_at = 0, dst_at = 0;
  // The length check covers the reads below, as the destination ends at 24 + 16 = 40.
  if (version == 6 && source.length == 16 && packet.size() >= kIpv6HeaderLength) {
    src_at = 8;
    dst_at = 24;
  } else if (version == 4 && source.length == 4 && packet.size() >= kIpv4HeaderLength) {
    src_at = 12;
    dst_at = 16;
  } else {
    return false;
  }
  return std::memcmp(packet.data() + src_at, source.bytes, source.length) == 0 &&
         std::memcmp(packet.data() + dst_at, destination.bytes, destination.length) == 0;
}

std::optional<SynMss> syn_mss(ByteView packet) {
  if (packet.empty()) return std::nullopt;
  std::size_t tcp_at = 0;
  if ((packet[0] >> 4) == 6 && packet.size() >= kIpv6HeaderLength && packet[6] == 6) {
    tcp_at = kIpv6HeaderLength;
  } else if ((packet[0] >> 4) == 4 && packet.size() >= kIpv4HeaderLength && packet[9] == 6) {
    // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    tcp_at = std::size_t{packet[0] & 0x0Fu} * 4;
  } else {
    return std::nullopt;
  }
  // Needs the 20-byte fixed TCP header; bit 0x02 of its byte 13 is SYN.
  if (packet.size() < tcp_at + 20 || !(packet[tcp_at + 13] & 0x02)) return std::nullopt;
  // The data offset is also in words: 6 means 24 bytes, four of them options. A claim beyond the
  // packet is clamped to its end.
  const std::size_t options_end =
      std::min(packet.size(), tcp_at + static_cast<std::size_t>(packet[tcp_at + 12] >> 4) * 4);
  for (std::size_t at = tcp_at + 20; at < options_end;) {
    const std::uint8_t kind = packet[at];
    if (kind == 0) break;
    // Padding is a single byte without a length.
    if (kind == 1) {
      ++at;
      continue;
    }
    // A length below 2 does not even cover kind and length, and 0 would keep the loop in place.
    if (at + 1 >= options_end || packet[at + 1] < 2) break;
    // The bytes 02 04 05 a0 give an MSS of 1440.
    if (kind == 2 && packet[at + 1] == 4 && at + 4 <= options_end)
      return SynMss{load_be16(packet.data() + tcp_at + 2), load_be16(packet.data() + at + 2)};
    at += packet[at + 1];
  }
  return std::nullopt;
}

}  // namespace pelorus::tunnel
