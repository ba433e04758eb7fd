// RTP and RTCP datagrams of the screen stream.
#include "refusal.hpp"
#include "services/display_stream/rtp.hpp"
#include "services/display_stream/sender_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelorus::services::display_stream;
  const pelorus::ByteView datagram = valtric::fuzz::input(data, size);
  // The datagram is sorted first, so RtpPacket::parse never sees RTCP.
  if (is_rtcp(datagram)) {
    (void)SenderReport::parse_first(datagram);
    return 0;
  }
  if (const auto packet = RtpPacket::parse(datagram)) {
    // Both parts are compared by address with the end of the datagram, which has a meaning only
    // while they point into it and are not copies.
    const auto* end = datagram.data() + datagram.size();
    if (packet->payload.data() + packet->payload.size() > end) __builtin_trap();
    if (packet->extension_data.data() + packet->extension_data.size() > end) __builtin_trap();
  }
  return 0;
}
