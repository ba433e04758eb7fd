#include "tunnel/packet_framer.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "core/error.hpp"

namespace pelorus::tunnel {
namespace {

constexpr std::size_t kIpv6HeaderLength = 40;
constexpr std::size_t kIpv4HeaderLength = 20;

}  // namespace

void PacketFramer::feed(ByteView bytes) {
  if (at_ != 0 && at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  } else if (at_ > 65536 && at_ * 2 > buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  append(buffer_, bytes);
}

std::optional<ByteView> PacketFramer::next() {
  const std::size_t have = buffer_.size() - at_;
  if (have == 0) return std::nullopt;
  const std::uint8_t* p = buffer_.data() + at_;
  std::size_t length = 0;
  switch (p[0] >> 4) {
    case 6:
      if (have < 6) return std::nullopt;
      length = kIpv6HeaderLength + load_be16(p + 4);
      break;
    case 4:
      if (have < 4) return std::nullopt;
      length = load_be16(p + 2);
      if (length < kIpv4HeaderLength) throw PelorusError::internal_error("tunnel packet shorter than its IPv4 header");
      break;
    default:
      throw PelorusError::internal_error("tunnel stream does not hold an IP packet");
  }
  if (have < length) return std::nullopt;
  at_ += length;
  return ByteView(p, length);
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
    tcp_at = std::size_t{packet[0] & 0x0Fu} * 4;
  } else {
    return std::nullopt;
  }
  if (packet.size() < tcp_at + 20 || !(packet[tcp_at + 13] & 0x02)) return std::nullopt;
  const std::size_t options_end =
      std::min(packet.size(), tcp_at + static_cast<std::size_t>(packet[tcp_at + 12] >> 4) * 4);
  for (std::size_t at = tcp_at + 20; at < options_end;) {
    const std::uint8_t kind = packet[at];
    if (kind == 0) break;
    if (kind == 1) {
      ++at;
      continue;
    }
    if (at + 1 >= options_end || packet[at + 1] < 2) break;
    if (kind == 2 && packet[at + 1] == 4 && at + 4 <= options_end)
      return SynMss{load_be16(packet.data() + tcp_at + 2), load_be16(packet.data() + at + 2)};
    at += packet[at + 1];
  }
  return std::nullopt;
}

}  // namespace pelorus::tunnel
