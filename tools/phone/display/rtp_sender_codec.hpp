// The phone's side of the media packets: an HEVC access unit cut into RTP payloads (RFC 7798),
// RTP packets and RTCP sender reports (RFC 3550) built, and the Mac's RTCP read for key-frame
// requests (PLI, RFC 4585; FIR, RFC 5104). Bytes to values and back only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// What an RTCP compound packet from the Mac says to the sender `ssrc`: its source, whether it asks for a key
// picture (a PLI naming it as the media source, or a FIR whose entry names it), with the FIR's
// command sequence number, and the CNAME of the first source description it carries. A packet
// whose lengths run past the end says nothing.
struct MacFeedback {
  std::optional<std::uint32_t> sender;  // the first packet's source
  bool asksKey = false;
  std::optional<std::uint8_t> firSequence;
  std::optional<std::string> cname;
};
MacFeedback readFeedback(pelorus::ByteView compound, std::uint32_t ssrc);

// The source description a Mac's key-frame request carries; the phone answers no other.
inline constexpr const char* kMacCname = "brindle";

}  // namespace tools::phone::display
