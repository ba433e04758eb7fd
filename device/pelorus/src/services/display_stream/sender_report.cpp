#include "services/display_stream/sender_report.hpp"

namespace pelorus::services::display_stream {
namespace {

constexpr std::uint8_t kSenderReportType = 200;
// The length word of a sender report counts at least the sender's SSRC and its NTP time stamp.
constexpr std::uint16_t kMinSenderReportWords = 3;

}  // namespace

std::optional<SenderReport> SenderReport::parse_first(ByteView compound) {
  std::size_t offset = 0;
  while (compound.size() - offset >= 4) {
    const std::uint16_t words = load_be16(compound.data() + offset + 2);
    const std::size_t end = offset + 4 * (std::size_t{words} + 1);
    if (end > compound.size()) return std::nullopt;
    if (words >= kMinSenderReportWords && compound[offset + 1] == kSenderReportType)
      return SenderReport{load_be32(compound.data() + offset + 4), load_be32(compound.data() + offset + 10)};
    offset = end;
  }
  return std::nullopt;
}

}  // namespace pelorus::services::display_stream
