// The phone's side of the media packets: an HEVC access unit cut into RTP payloads (RFC 7798),
// RTP packets and RTCP sender reports (RFC 3550) built, and the Mac's RTCP read for key-frame
// requests (PLI, RFC 4585; FIR, RFC 5104). Bytes to values and back only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/bytes.hpp"

namespace tools::phone::display {

// The NAL units of an Annex B stream, start codes removed, in order.
std::vector<pelorus::ByteView> annexBUnits(pelorus::ByteView stream);

// The RTP payloads of one access unit: each NAL unit that fits in `maxPayload` alone, a larger
// one as fragmentation units (type 49).
std::vector<pelorus::Bytes> hevcPayloads(pelorus::ByteView accessUnit, std::size_t maxPayload);

struct RtpHeader {
  bool marker = false;
  std::uint8_t payloadType = 0;
  std::uint16_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
};
pelorus::Bytes rtpPacket(const RtpHeader& header, pelorus::ByteView payload);

struct SenderReportFields {
  std::uint32_t ssrc = 0;
  std::uint64_t ntp = 0;
  std::uint32_t rtpTimestamp = 0;
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
};
pelorus::Bytes senderReport(const SenderReportFields& fields);

// Whether an RTCP compound packet asks the sender `ssrc` for a key picture: a PLI naming it as the
// media source, or a FIR whose entry names it. A packet whose lengths run past the end asks nothing.
bool asksKeyPicture(pelorus::ByteView compound, std::uint32_t ssrc);

}  // namespace tools::phone::display
