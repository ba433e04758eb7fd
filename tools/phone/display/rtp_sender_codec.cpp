/*
 * Packs HEVC access units into RTP, writes RTCP sender reports and reads the RTCP feedback that
 * comes back. An access unit is split at its start codes by annexBUnits, cut to size by
 * hevcPayloads, and each payload can then be given its header by rtpPacket. No state is kept here:
 * sequence numbers, timestamps and counts come from the caller. The units are views into the input
 * buffer, which must outlive them.
 */
#include "tools/phone/display/rtp_sender_codec.hpp"

namespace tools::phone::display {

using pelorus::Bytes;
using pelorus::ByteView;

namespace {
// Version 2 in the top two bits, which RTP and RTCP share; the remaining bits stay zero when
// sending.
constexpr std::uint8_t kRtpVersion = 0x80;
constexpr std::uint8_t kFragmentationUnit = 49;
constexpr std::size_t kNalHeader = 2;
constexpr std::size_t kFuHeaders = 3;
constexpr std::uint8_t kSenderReport = 200;
constexpr std::uint8_t kSourceDescription = 202;
constexpr std::uint8_t kPayloadFeedback = 206;
constexpr std::uint8_t kEndOfItems = 0;
constexpr std::uint8_t kCname = 1;
constexpr std::uint8_t kPli = 1;
constexpr std::uint8_t kFir = 4;
constexpr std::size_t kFeedbackHeader = 12;
constexpr std::size_t kFirEntry = 8;

// The start code at `at` (three or four bytes), or 0 when none starts there.
std::size_t startCodeAt(ByteView s, std::size_t at) {
  // The size is tested before the bytes are read, so a code cut off at the end of the buffer
  // counts as none.
  if (at + 3 <= s.size() && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1) return 3;
  if (at + 4 <= s.size() && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 0 && s[at + 3] == 1) return 4;
  return 0;
}

// Needs maxPayload above 3, since otherwise `room` is zero or wraps. For a unit of 2002 bytes and
// a limit of 1000, room is 997 and the 2000 bytes after the unit's header go out as 997, 997 and
// 6, each behind three header bytes.
void fragment(ByteView unit, std::size_t maxPayload, std::vector<Bytes>& out) {
  const std::uint8_t type = (unit[0] >> 1) & 0x3F;
  const std::size_t room = maxPayload - kFuHeaders;
  for (std::size_t at = kNalHeader; at < unit.size(); at += room) {
    const std::size_t n = std::min(room, unit.size() - at);
    std::uint8_t fu = type;
    // 0x80 marks the first fragment and 0x40 the last. One fragment never carries both, because
    // only units larger than maxPayload come here and those need at least two.
    if (at == kNalHeader) fu |= 0x80;
    if (at + n == unit.size()) fu |= 0x40;
    // The unit's type is replaced by 49 while the outer bits of the byte are kept; the real type
    // travels in the third byte. A unit starting with 0x26 (type 19) gives 0x62, and 0x93 as the
    // third byte of its first fragment.
    Bytes payload{static_cast<std::uint8_t>((unit[0] & 0x81) | (kFragmentationUnit << 1)), unit[1], fu};
    payload.insert(payload.end(), unit.begin() + static_cast<std::ptrdiff_t>(at),
                   unit.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.push_back(std::move(payload));
  }
}
}  // namespace

std::vector<ByteView> annexBUnits(ByteView stream) {
  std::vector<ByteView> units;
  // npos means no start code has been met yet, so bytes before the first one belong to no unit and
  // are dropped.
  std::size_t begin = std::string::npos;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t code = startCodeAt(stream, at);
    if (!code) {
      ++at;
      continue;
    }
    if (begin != std::string::npos) units.push_back(stream.subspan(begin, at - begin));
    at += code;
    begin = at;
  }
  if (begin != std::string::npos && begin < stream.size()) units.push_back(stream.subspan(begin));
  // A unit never ends in zero bytes: those belong to the next start code (trailing_zero_8bits).
  for (ByteView& unit : units)
    while (!unit.empty() && unit.back() == 0) unit = unit.first(unit.size() - 1);
  // Anything shorter than the two-byte unit header goes, which lets fragment read unit[0] and
  // unit[1] unchecked.
  std::erase_if(units, [](ByteView unit) { return unit.size() < kNalHeader; });
  return units;
}

std::vector<Bytes> hevcPayloads(ByteView accessUnit, std::size_t maxPayload) {
  std::vector<Bytes> out;
  for (ByteView unit : annexBUnits(accessUnit)) {
    if (unit.size() <= maxPayload)
      out.emplace_back(unit.begin(), unit.end());
    else
      fragment(unit, maxPayload, out);
  }
  return out;
}

Bytes rtpPacket(const RtpHeader& header, ByteView payload) {
  // The mask keeps a payload type from spilling into the marker bit. Type 96 with the marker set
  // gives 0xE0.
  Bytes out{kRtpVersion, static_cast<std::uint8_t>((header.marker ? 0x80 : 0) | (header.payloadType & 0x7F))};
  pelorus::append_be16(out, header.sequence);
  pelorus::append_be32(out, header.timestamp);
  pelorus::append_be32(out, header.ssrc);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes senderReport(const SenderReportFields& fields) {
  // RTCP lengths count 32-bit words less one: this report is 28 bytes, or 7 words, hence 6.
  Bytes out{kRtpVersion, kSenderReport, 0, 6};
  pelorus::append_be32(out, fields.ssrc);
  pelorus::append_be32(out, static_cast<std::uint32_t>(fields.ntp >> 32));
  pelorus::append_be32(out, static_cast<std::uint32_t>(fields.ntp));
  pelorus::append_be32(out, fields.rtpTimestamp);
  pelorus::append_be32(out, fields.packets);
  pelorus::append_be32(out, fields.octets);
  return out;
}

// Damage anywhere in the compound discards everything, including requests found in earlier
// packets, and gives an empty result.
MacFeedback readFeedback(ByteView compound, std::uint32_t ssrc) {
  MacFeedback feedback;
  for (std::size_t at = 0; at < compound.size();) {
    if (at + 4 > compound.size() || (compound[at] & 0xC0) != kRtpVersion) return {};
    // A length field of 2 means 12 bytes. The result is at least 4, so the loop always advances.
    const std::size_t length = 4 * (std::size_t(pelorus::load_be16(&compound[at + 2])) + 1);
    if (at + length > compound.size()) return {};
    const ByteView packet = compound.subspan(at, length);
    const std::uint8_t format = packet[0] & 0x1F;
    if (at == 0 && packet.size() >= 8) feedback.sender = pelorus::load_be32(&packet[4]);
    if (packet[1] == kPayloadFeedback && packet.size() >= kFeedbackHeader) {
      // A PLI names its stream at byte 8 of the packet, whereas a FIR names streams in the
      // eight-byte entries that start at byte 12.
      if (format == kPli && pelorus::load_be32(&packet[8]) == ssrc) feedback.asksKey = true;
      if (format == kFir)
        for (std::size_t entry = kFeedbackHeader; entry + kFirEntry <= packet.size(); entry += kFirEntry)
          if (pelorus::load_be32(&packet[entry]) == ssrc) {
            feedback.asksKey = true;
            // If several entries name this stream, the last one's sequence number is kept.
            feedback.firSequence = packet[entry + 4];
          }
    }
    // The items of the first chunk: a type, a length and the text each, up to a zero type.
    if (packet[1] == kSourceDescription && format > 0 && !feedback.cname) {
      // Items start at byte 8, after the packet header and the chunk's source identifier.
      for (std::size_t item = 8; item + 2 <= packet.size() && packet[item] != kEndOfItems;) {
        const std::size_t n = packet[item + 1];
        if (item + 2 + n > packet.size()) return {};
        if (packet[item] == kCname) {
          feedback.cname.emplace(packet.begin() + std::ptrdiff_t(item + 2),
                                 packet.begin() + std::ptrdiff_t(item + 2 + n));
          break;
        }
        // The length leaves out the type and length bytes: a five-byte item at 8 is followed by
        // the next at 15.
        item += 2 + n;
      }
    }
    at += length;
  }
  return feedback;
}

}  // namespace tools::phone::display
