// The records of the icon, location and diagnostics services, read from property lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.hpp"
#include "plist/value.hpp"

namespace pelorus::services::core_device {

// Each from_value fails as the structure readers do (Plist, naming "struct AppIcon", ...).

// An app's icon: "width" and "height" in pixels and the image "data".
struct AppIcon {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  Bytes data;
  static AppIcon from_value(const plist::Value& value);
};

// A simulated-location scenario: "identifier", and "name" when given.
struct LocationScenario {
  std::string identifier;
  std::optional<std::string> name;
  static LocationScenario from_value(const plist::Value& value);
};

// What a diagnostics capture will deliver: "preferredFilename" and "expectedLength".
struct SysdiagnoseResponse {
  std::string preferred_filename;
  std::uint64_t expected_length = 0;
  static SysdiagnoseResponse from_value(const plist::Value& value);
  // "SysdiagnoseResponse { preferred_filename: \"...\", expected_length: 12 }".
  std::string debug() const;
};

}  // namespace pelorus::services::core_device
