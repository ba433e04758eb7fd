// The phone's 19-byte digitizer report and the point dictionary of the Indigo digitizer request.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "xpc/format.hpp"

namespace pelorus::services::hid {

inline constexpr std::size_t kDigitizerReportSize = 19;
using DigitizerReport = std::array<std::uint8_t, kDigitizerReportSize>;

// 0x13, the two values (32-bit little-endian), two zero bytes, the time stamp (given, or
// default_timestamp(); 48 bits little-endian), two zero bytes.
DigitizerReport build_digitizer_report(std::uint32_t first, std::uint32_t second,
                                       std::optional<std::uint64_t> timestamp = std::nullopt);
// {"x": x, "y": y}.
xpc::XPCDictionary digitizer_point(double x, double y);

}  // namespace pelorus::services::hid
