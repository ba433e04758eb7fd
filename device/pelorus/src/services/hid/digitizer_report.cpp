#include "services/hid/digitizer_report.hpp"

#include "core/bytes.hpp"
#include "services/hid/touchscreen_report.hpp"

namespace pelorus::services::hid {

DigitizerReport build_digitizer_report(std::uint32_t first, std::uint32_t second,
                                       std::optional<std::uint64_t> timestamp) {
  DigitizerReport report{};
  report[0] = 0x13;
  store_le32(&report[1], first);
  store_le32(&report[5], second);
  const std::uint64_t stamp = timestamp.value_or(default_timestamp());
  for (int i = 0; i < 6; ++i) report[11 + i] = static_cast<std::uint8_t>(stamp >> (8 * i));
  return report;
}

xpc::XPCDictionary digitizer_point(double x, double y) { return {{"x", xpc::XPCObject(x)}, {"y", xpc::XPCObject(y)}}; }

}  // namespace pelorus::services::hid
