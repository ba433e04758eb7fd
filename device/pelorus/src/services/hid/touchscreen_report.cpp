#include "services/hid/touchscreen_report.hpp"

#include <chrono>

#include "core/bytes.hpp"
#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::hid {

using core_device::CoreDeviceError;

std::uint64_t default_timestamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (ns < 0) return 0;
  return static_cast<std::uint64_t>(ns) & 0xFFFFFFFFFFFFull;
}

TouchscreenReport new_touchscreen_report(std::uint8_t contact_count, std::optional<std::uint64_t> timestamp) {
  TouchscreenReport r{};
  r[0] = 9;
  r[1] = contact_count;
  r[2] = 5;
  store_le32(&r[40], 2);
  std::uint64_t t = timestamp.value_or(default_timestamp());
  for (int i = 0; i < 6; ++i) r[44 + i] = static_cast<std::uint8_t>(t >> (8 * i));
  return r;
}

void write_touchscreen_contact(TouchscreenReport& report, std::size_t slot, std::uint8_t flags, std::uint16_t x,
                               std::uint16_t y) {
  std::size_t at = 3 + 5 * slot;
  report[at] = flags;
  store_le16(&report[at + 1], x);
  store_le16(&report[at + 3], y);
}

TouchscreenReport build_touchscreen_report(std::uint8_t flags, std::uint16_t x, std::uint16_t y,
                                           std::optional<std::uint64_t> timestamp) {
  TouchscreenReport report = new_touchscreen_report(1, timestamp);
  write_touchscreen_contact(report, 0, flags, x, y);
  return report;
}

std::vector<TouchscreenContact> multitap_contacts(std::span<const std::pair<std::uint16_t, std::uint16_t>> points) {
  if (points.empty()) core_device::raise(CoreDeviceError::no_touchscreen_contacts());
  if (points.size() > kMaxTouchscreenContacts)
    core_device::raise(CoreDeviceError::too_many_touchscreen_contacts(points.size()));
  std::vector<TouchscreenContact> contacts;
  for (std::size_t i = 0; i < points.size(); ++i)
    contacts.push_back({points[i].first, points[i].second, static_cast<std::uint8_t>(i), true});
  return contacts;
}

TouchscreenReport build_multitouch_report(std::span<const TouchscreenContact> contacts,
                                          std::optional<std::uint64_t> timestamp) {
  if (contacts.size() > kMaxTouchscreenContacts)
    core_device::raise(CoreDeviceError::too_many_touchscreen_contacts(contacts.size()));
  bool seen[5] = {};
  for (const TouchscreenContact& c : contacts) {
    if (c.identity > 4) core_device::raise(CoreDeviceError::invalid_touchscreen_contact_identity(c.identity));
    if (seen[c.identity]) core_device::raise(CoreDeviceError::duplicate_touchscreen_contact_identity(c.identity));
    seen[c.identity] = true;
  }
  TouchscreenReport r = new_touchscreen_report(static_cast<std::uint8_t>(contacts.size()), timestamp);
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const TouchscreenContact& c = contacts[i];
    write_touchscreen_contact(r, i, static_cast<std::uint8_t>(c.identity | (c.touching ? 0xC0 : 0)), c.x, c.y);
  }
  return r;
}

}  // namespace pelorus::services::hid
