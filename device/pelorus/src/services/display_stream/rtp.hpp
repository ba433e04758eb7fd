// RTP packets (RFC 3550) and the RTCP packets the Mac sends back to the phone's media stack.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.hpp"

namespace pelorus::services::display_stream {

// Borrows the datagram it was parsed from.
struct RtpPacket {
  bool padding = false;
  bool extension = false;
  bool marker = false;
  std::uint8_t payload_type = 0;
  std::uint16_t sequence_number = 0;
  std::uint32_t timestamp = 0;
  std::uint32_t ssrc = 0;
  std::vector<std::uint32_t> csrcs;
  std::uint16_t extension_profile = 0;
  ByteView extension_data;
  ByteView payload;

  // Nothing when the datagram is not a valid RTP version 2 packet.
  static std::optional<RtpPacket> parse(ByteView datagram);
};

struct ReportBlock {
  std::uint32_t source_ssrc = 0;
  std::uint32_t cumulative_lost = 0;  // the low 24 bits are sent
  std::uint32_t highest_sequence = 0;
  std::uint32_t jitter = 0;
  std::uint32_t last_sr = 0;
  std::uint32_t delay_since_last_sr = 0;
  std::uint8_t fraction_lost = 0;
};

// Whether a datagram on the media port is RTCP (packet types SR to PSFB) rather than RTP.
bool is_rtcp(ByteView datagram);
// Writes the length field: the buffer's length in 32-bit words minus one.
void patch_length(Bytes& packet);

// At most 31 blocks are written; the count says how many.
Bytes build_receiver_report(std::uint32_t sender_ssrc, std::span<const ReportBlock> blocks);
Bytes build_sdes(std::uint32_t ssrc, std::string_view cname);
Bytes build_liveness(std::uint32_t ssrc, std::string_view cname, std::span<const ReportBlock> blocks);
Bytes build_pli(std::uint32_t sender_ssrc, std::uint32_t media_ssrc);
Bytes build_fir(std::uint32_t sender_ssrc, std::uint32_t media_ssrc, std::uint8_t sequence_number);
Bytes build_keyframe_request(std::uint32_t sender_ssrc, std::string_view cname, std::uint32_t media_ssrc,
                             std::span<const ReportBlock> blocks, std::uint8_t fir_sequence_number);
Bytes build_rctl(std::uint32_t ssrc, std::uint16_t first, std::uint16_t second, std::uint16_t third);
Bytes build_frame_ack(std::uint32_t ssrc, std::uint32_t value);

}  // namespace pelorus::services::display_stream
