/*
 * Parses RTP datagrams and builds the RTCP packets sent in return. Each RTCP builder starts with
 * an 8-byte header whose length is zero, appends its body and then patches the length in. The
 * compound builders join finished packets, so each part keeps its own length.
 */
#include "services/display_stream/rtp.hpp"

#include <algorithm>

namespace pelorus::services::display_stream {
namespace {

constexpr std::uint8_t kReceiverReport = 201;
constexpr std::uint8_t kSourceDescription = 202;
constexpr std::uint8_t kApplication = 204;
constexpr std::uint8_t kPayloadFeedback = 206;
constexpr std::size_t kMaxReportBlocks = 31;

// The two zero bytes are the length field, which holds no valid value until patch_length runs.
Bytes header(std::uint8_t first, std::uint8_t type, std::uint32_t ssrc) {
  Bytes out{first, type, 0, 0};
  append_be32(out, ssrc);
  return out;
}

}  // namespace

std::optional<RtpPacket> RtpPacket::parse(ByteView d) {
  // 12 bytes is the fixed header, and the top two bits must hold version 2.
  if (d.size() < 12 || (d[0] & 0xC0) != 0x80) return std::nullopt;
  RtpPacket p;
  p.padding = d[0] & 0x20;
  p.extension = d[0] & 0x10;
  p.marker = d[1] & 0x80;
  p.payload_type = d[1] & 0x7F;
  p.sequence_number = load_be16(&d[2]);
  p.timestamp = load_be32(&d[4]);
  p.ssrc = load_be32(&d[8]);

  std::size_t csrc_count = d[0] & 0x0F;
  std::size_t at = 12;
  if (d.size() < at + 4 * csrc_count) return std::nullopt;
  for (std::size_t i = 0; i < csrc_count; ++i, at += 4) p.csrcs.push_back(load_be32(&d[at]));

  if (p.extension) {
    if (d.size() < at + 4) return std::nullopt;
    p.extension_profile = load_be16(&d[at]);
    std::size_t words = load_be16(&d[at + 2]);
    at += 4;
    // `at` is already known to be within the datagram, so the subtraction cannot wrap.
    if (d.size() - at < 4 * words) return std::nullopt;
    p.extension_data = d.subspan(at, 4 * words);
    at += 4 * words;
  }

  std::size_t end = d.size();
  if (p.padding) {
    // The last byte counts the padding including itself, so 0 is invalid. It may use up the whole
    // payload but not reach into the headers.
    std::size_t count = d.back();
    if (count == 0 || count > end - at) return std::nullopt;
    end -= count;
  }
  p.payload = d.subspan(at, end - at);
  return p;
}

// An RTP packet with the marker set and a payload type from 72 to 78 has the same second byte, so
// those types cannot share the port.
bool is_rtcp(ByteView d) { return d.size() >= 2 && d[1] >= 200 && d[1] <= 206; }

// Measures the whole buffer, so call it before another packet is appended, and with a size that is
// a multiple of 4. A 12-byte packet gets 2.
void patch_length(Bytes& packet) { store_be16(&packet[2], static_cast<std::uint16_t>(packet.size() / 4 - 1)); }

Bytes build_receiver_report(std::uint32_t sender_ssrc, std::span<const ReportBlock> blocks) {
  // The count shares the first byte with the version and has five bits, hence 31.
  std::size_t count = std::min(blocks.size(), kMaxReportBlocks);
  Bytes out = header(static_cast<std::uint8_t>(0x80 + count), kReceiverReport, sender_ssrc);
  for (const ReportBlock& b : blocks.first(count)) {
    append_be32(out, b.source_ssrc);
    out.push_back(b.fraction_lost);
    out.push_back(static_cast<std::uint8_t>(b.cumulative_lost >> 16));
    out.push_back(static_cast<std::uint8_t>(b.cumulative_lost >> 8));
    out.push_back(static_cast<std::uint8_t>(b.cumulative_lost));
    append_be32(out, b.highest_sequence);
    append_be32(out, b.jitter);
    append_be32(out, b.last_sr);
    append_be32(out, b.delay_since_last_sr);
  }
  patch_length(out);
  return out;
}

Bytes build_sdes(std::uint32_t ssrc, std::string_view cname) {
  // The length of the name is stored in a single byte.
  std::size_t n = std::min<std::size_t>(cname.size(), 255);
  Bytes out = header(0x81, kSourceDescription, ssrc);
  out.push_back(1);
  out.push_back(static_cast<std::uint8_t>(n));
  append(out, as_bytes(cname.substr(0, n)));
  // One zero ends the item list, and more follow up to a word boundary. The name "abc" gives 8 + 2
  // + 3 + 1 = 14 bytes, padded to 16.
  out.push_back(0);
  while (out.size() % 4 != 0) out.push_back(0);
  patch_length(out);
  return out;
}

Bytes build_liveness(std::uint32_t ssrc, std::string_view cname, std::span<const ReportBlock> blocks) {
  Bytes out = build_receiver_report(ssrc, blocks);
  append(out, build_sdes(ssrc, cname));
  return out;
}

Bytes build_pli(std::uint32_t sender_ssrc, std::uint32_t media_ssrc) {
  Bytes out = header(0x81, kPayloadFeedback, sender_ssrc);
  append_be32(out, media_ssrc);
  patch_length(out);
  return out;
}

Bytes build_fir(std::uint32_t sender_ssrc, std::uint32_t media_ssrc, std::uint8_t sequence_number) {
  Bytes out = header(0x84, kPayloadFeedback, sender_ssrc);
  // In this packet the media source field stays 0, and the target stream is named in the entry
  // that follows.
  append_be32(out, 0);
  append_be32(out, media_ssrc);
  out.insert(out.end(), {sequence_number, 0, 0, 0});
  patch_length(out);
  return out;
}

// Report and description come first, as a compound RTCP packet requires. A new FIR request needs a
// new sequence number, since a repeated one counts as a retransmission.
Bytes build_keyframe_request(std::uint32_t sender_ssrc, std::string_view cname, std::uint32_t media_ssrc,
                             std::span<const ReportBlock> blocks, std::uint8_t fir_sequence_number) {
  Bytes out = build_liveness(sender_ssrc, cname, blocks);
  append(out, build_pli(sender_ssrc, media_ssrc));
  append(out, build_fir(sender_ssrc, media_ssrc, fir_sequence_number));
  return out;
}

Bytes build_rctl(std::uint32_t ssrc, std::uint16_t first, std::uint16_t second, std::uint16_t third) {
  Bytes out = header(0x80, kApplication, ssrc);
  append(out, as_bytes("RCTL"));
  out.insert(out.end(), {0x85, 0x00, 0x00, 0x04});
  // The arguments are not written in order: `second` lands at byte 16, `first` at 24 and `third`
  // at 28, in a packet of 32 bytes.
  append_be16(out, second);
  out.insert(out.end(), 6, 0);
  append_be16(out, first);
  out.insert(out.end(), 2, 0);
  append_be16(out, third);
  out.insert(out.end(), 2, 0);
  patch_length(out);
  return out;
}

Bytes build_frame_ack(std::uint32_t ssrc, std::uint32_t value) {
  Bytes out = header(0x80, kApplication, ssrc);
  // The number 5 takes the four bytes where build_rctl puts its ASCII name.
  append_be32(out, 5);
  append_be32(out, value);
  patch_length(out);
  return out;
}

}  // namespace pelorus::services::display_stream
