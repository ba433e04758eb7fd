// The person's update choices, kept in a file of the configuration folder.
#pragma once

#include <filesystem>
#include <optional>

namespace valtric::companion::update {

struct UpdatePreferences {
  static constexpr const char* fileName = "updates.json";
  static constexpr double defaultInterval = 24 * 60 * 60;
  // Shorter intervals are raised to this.
  static constexpr double shortestInterval = 60 * 60;

  bool automaticChecks = true;
  bool automaticDownloads = false;
  double checkInterval = defaultInterval;  // seconds
  std::optional<double> lastCheck;         // seconds since 1970 of the last check

  // The choices stored at `file`; the defaults for what is missing, unreadable or of the wrong type.
  static UpdatePreferences load(const std::filesystem::path& file);
  // Replaces `file` (mode 0600) at once; false when it cannot be written.
  bool save(const std::filesystem::path& file) const;
};

}  // namespace valtric::companion::update
