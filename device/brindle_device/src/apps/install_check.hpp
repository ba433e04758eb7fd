// Checking an app package before it is installed: an app folder's bundle identifier, and the
// scan of an .ipa archive that finds its one app and the bundle identifier its Info.plist names.
// The archive is never unpacked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brindle_device::apps {

struct IpaLimits {
  // The declared unpacked total of all entries.
  std::uint64_t unpacked = 4'294'967'296;
  // One Info.plist entry; one byte more is read to tell a longer one.
  std::uint64_t info_plist = 1'048'576;
};

// The bundle identifier the archive's app names; OperationFailure with the text of why the file is no
// app's .ipa.
std::string ipa_checked(const std::string& path, const IpaLimits& limits = {});

// The "CFBundleIdentifier" of the folder's own Info.plist; nothing when it has none or it can't be
// read (never a failure).
std::optional<std::string> app_bundle(const std::string& folder);

struct PackageCheck {
  std::optional<std::string> bundle;
  std::uint64_t megabytes = 0;
  std::uint64_t seconds = 0;
};

// A folder gives app_bundle's answer, anything else ipa_checked's; then the estimates.
PackageCheck package_checked(const std::string& path);

}  // namespace brindle_device::apps
