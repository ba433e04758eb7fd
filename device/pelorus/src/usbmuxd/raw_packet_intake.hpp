// Packets as the daemon's side takes them in: parsed from received bytes, with the reason for
// refusing any left in the warning log.
#pragma once

#include <optional>

#include "core/bytes.hpp"
#include "usbmuxd/raw_packet.hpp"

namespace pelorus::usbmuxd {

// The packet at the front of `bytes`, or nothing (a warning names why).
std::optional<RawPacket> raw_packet_from_bytes(ByteView bytes);
// The same for a buffer that grows as bytes arrive; the buffer is left as it is.
std::optional<RawPacket> raw_packet_from_buffer(const Bytes& buffer);

}  // namespace pelorus::usbmuxd
