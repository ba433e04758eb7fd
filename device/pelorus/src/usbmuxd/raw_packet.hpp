// One usbmuxd message: a 16-byte little-endian header and an XML property-list body.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::usbmuxd {

inline constexpr std::uint32_t kHeaderSize = 16;
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kPlistMessage = 8;
// A reply body larger than this is refused before anything is allocated for it.
inline constexpr std::uint32_t kMaxBody = 16 * 1024 * 1024;

struct RawPacket {
  plist::Dictionary plist;
  std::uint32_t size = 0;
  std::uint32_t version = 0;
  std::uint32_t message = 0;
  std::uint32_t tag = 0;

  // size = 16 + the length of the dictionary's XML text.
  static RawPacket make(plist::Dictionary plist, std::uint32_t version, std::uint32_t message, std::uint32_t tag);
  Bytes to_bytes() const;
};

// Why bytes do not hold a packet.
enum class RawPacketFault { ShortHeader, ShortBody, BadSize, NotADictionary };
// The warning that names the fault ("Not enough data to parse a raw packet header", ...).
const char* describe(RawPacketFault fault);

// One packet from the front of `bytes` (bytes after it are left alone), or why there is none.
std::variant<RawPacket, RawPacketFault> decode_raw_packet(ByteView bytes);

// The body length a reply header announces; UnexpectedResponse for a size below the header's own
// or above kMaxBody.
std::uint32_t body_length(ByteView header);

}  // namespace pelorus::usbmuxd
