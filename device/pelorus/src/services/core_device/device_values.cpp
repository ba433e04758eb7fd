#include "services/core_device/device_values.hpp"

#include <array>
#include <utility>

#include "services/core_device/core_device_error.hpp"

namespace pelorus::services::core_device {
namespace {

constexpr std::array<std::pair<Domain, std::string_view>, 4> kDomains{{
    {Domain::AppDataContainer, "appDataContainer"},
    {Domain::AppGroupDataContainer, "appGroupDataContainer"},
    {Domain::Temporary, "temporary"},
    {Domain::SystemCrashLogs, "systemCrashLogs"},
}};

constexpr std::array<std::pair<Orientation::Known, std::string_view>, 6> kOrientations{{
    {Orientation::Known::Portrait, "portrait"},
    {Orientation::Known::PortraitUpsideDown, "portraitUpsideDown"},
    {Orientation::Known::LandscapeLeft, "landscapeLeft"},
    {Orientation::Known::LandscapeRight, "landscapeRight"},
    {Orientation::Known::FaceUp, "faceUp"},
    {Orientation::Known::FaceDown, "faceDown"},
}};

}  // namespace

std::optional<Domain> domain_from_name(std::string_view name) {
  for (const auto& [domain, wire] : kDomains)
    if (wire == name) return domain;
  return std::nullopt;
}

std::string_view wire_name(Domain domain) {
  for (const auto& [d, wire] : kDomains)
    if (d == domain) return wire;
  return {};
}

Orientation Orientation::from_wire(std::string_view text) {
  for (const auto& [known, wire] : kOrientations)
    if (wire == text) return {known};
  return {std::string(text)};
}

UserInterfaceStyle user_interface_style_from_wire(std::string_view text) {
  if (text == "light") return UserInterfaceStyle::Light;
  if (text == "dark") return UserInterfaceStyle::Dark;
  raise(CoreDeviceError::malformed_field("style"));
}

std::optional<std::uint64_t> plist_u64(const plist::Value& value) {
  const plist::Integer* integer = value.as_integer();
  if (!integer) return std::nullopt;
  return integer->bits();
}

}  // namespace pelorus::services::core_device
