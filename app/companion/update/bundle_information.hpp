// The information an installed release carries in its folder: "Info.plist" with its versions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace valtric::companion::update {

struct BundleInformation {
  static constexpr const char* fileName = "Info.plist";

  std::string version;       // CFBundleVersion
  std::string shortVersion;  // CFBundleShortVersionString, else the version

  // The information of the release in `folder`; none when its Info.plist is missing, a link, too
  // large, not a property list or without a CFBundleVersion text.
  static std::optional<BundleInformation> read(const std::filesystem::path& folder);
};

}  // namespace valtric::companion::update
