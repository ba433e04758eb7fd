#include "usbmuxd/raw_packet_intake.hpp"

#include "core/log.hpp"

namespace pelorus::usbmuxd {

std::optional<RawPacket> raw_packet_from_bytes(ByteView bytes) {
  auto parsed = decode_raw_packet(bytes);
  if (auto* fault = std::get_if<RawPacketFault>(&parsed)) {
    log().warn("{}", describe(*fault));
    return std::nullopt;
  }
  return std::move(std::get<RawPacket>(parsed));
}

std::optional<RawPacket> raw_packet_from_buffer(const Bytes& buffer) { return raw_packet_from_bytes(buffer); }

}  // namespace pelorus::usbmuxd
