#include "usbmuxd/raw_packet.hpp"

#include <string>

#include "core/pelorus_error.hpp"
#include "plist/codec.hpp"

namespace pelorus::usbmuxd {

RawPacket RawPacket::make(plist::Dictionary plist, std::uint32_t version, std::uint32_t message, std::uint32_t tag) {
  std::string xml = plist::to_xml(plist::Value(plist));
  RawPacket packet{std::move(plist), static_cast<std::uint32_t>(kHeaderSize + xml.size()), version, message, tag};
  return packet;
}

Bytes RawPacket::to_bytes() const {
  std::string xml = plist::to_xml(plist::Value(plist));
  Bytes out;
  out.reserve(kHeaderSize + xml.size());
  append_le32(out, size);
  append_le32(out, version);
  append_le32(out, message);
  append_le32(out, tag);
  append(out, as_bytes(xml));
  return out;
}

const char* describe(RawPacketFault fault) {
  switch (fault) {
    case RawPacketFault::ShortHeader:
      return "Not enough data to parse a raw packet header";
    case RawPacketFault::ShortBody:
      return "Not enough data to parse a raw packet body";
    case RawPacketFault::BadSize:
      return "Raw packet size is smaller than its header";
    case RawPacketFault::NotADictionary:
      return "Failed to parse packet plist";
  }
  return "";
}

std::variant<RawPacket, RawPacketFault> decode_raw_packet(ByteView bytes) {
  if (bytes.size() < kHeaderSize) return RawPacketFault::ShortHeader;
  RawPacket packet;
  packet.size = load_le32(bytes.data());
  packet.version = load_le32(bytes.data() + 4);
  packet.message = load_le32(bytes.data() + 8);
  packet.tag = load_le32(bytes.data() + 12);
  if (packet.size < kHeaderSize) return RawPacketFault::BadSize;
  if (bytes.size() < packet.size) return RawPacketFault::ShortBody;
  try {
    packet.plist = plist::dictionary_from_bytes(bytes.subspan(kHeaderSize, packet.size - kHeaderSize));
  } catch (const plist::Error&) {
    return RawPacketFault::NotADictionary;
  }
  return packet;
}

std::uint32_t body_length(ByteView header) {
  std::uint32_t size = load_le32(header.data());
  if (size < kHeaderSize)
    throw PelorusError::unexpected_response("usbmuxd reply size " + std::to_string(size) +
                                            " is smaller than its header");
  std::uint32_t body = size - kHeaderSize;
  if (body > kMaxBody)
    throw PelorusError::unexpected_response("usbmuxd reply of " + std::to_string(body) +
                                            " bytes is larger than any reply");
  return body;
}

}  // namespace pelorus::usbmuxd
