// The phone's 58-byte touchscreen HID report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace pelorus::services::hid {

inline constexpr std::size_t kTouchscreenReportSize = 58;
inline constexpr std::size_t kMaxTouchscreenContacts = 5;
using TouchscreenReport = std::array<std::uint8_t, kTouchscreenReportSize>;

struct TouchscreenContact {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint8_t identity = 0;  // 0..4
  bool touching = false;
};

// Nanoseconds since 1970 on the wall clock, masked to 48 bits; 0 before 1970.
std::uint64_t default_timestamp();
TouchscreenReport new_touchscreen_report(std::uint8_t contact_count, std::optional<std::uint64_t> timestamp);
void write_touchscreen_contact(TouchscreenReport& report, std::size_t slot, std::uint8_t flags, std::uint16_t x,
                               std::uint16_t y);
// A one-contact report whose contact 0 is `flags`, x and y as given.
TouchscreenReport build_touchscreen_report(std::uint8_t flags, std::uint16_t x, std::uint16_t y,
                                           std::optional<std::uint64_t> timestamp = std::nullopt);
// The contacts of a tap with one finger per point: identities 0, 1, ... in order, all touching.
// No points, or more than five, are the CoreDevice errors that say so.
std::vector<TouchscreenContact> multitap_contacts(std::span<const std::pair<std::uint16_t, std::uint16_t>> points);
// Throws the CoreDevice errors for more than five contacts, an identity above 4 or one used twice.
TouchscreenReport build_multitouch_report(std::span<const TouchscreenContact> contacts,
                                          std::optional<std::uint64_t> timestamp = std::nullopt);

}  // namespace pelorus::services::hid
