// The first RTCP sender report of a compound packet, as receiver reports quote it.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bytes.hpp"

namespace pelorus::services::display_stream {

struct SenderReport {
  std::uint32_t ssrc = 0;
  // The middle 32 bits of the report's NTP time stamp (RFC 3550's LSR).
  std::uint32_t ntp_middle = 0;

  // The first packet of type 200 long enough to be a sender report; nothing when there is none or
  // a packet's length runs past the end.
  static std::optional<SenderReport> parse_first(ByteView compound);
};

}  // namespace pelorus::services::display_stream
