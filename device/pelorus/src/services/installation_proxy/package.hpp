// What an app archive holds: its bundle folder, its kind and its bundle identifier.
#pragma once

#include <cstddef>
#include <string>

#include "core/bytes.hpp"

namespace pelorus::services::installation_proxy {

// An Info.plist larger than this is not read.
inline constexpr std::size_t kMaxInfoPlist = 16 * 1024 * 1024;

struct PackageType {
  enum class Kind { CarrierArchive, AppArchive, Unrecognized };
  Kind kind = Kind::Unrecognized;
  std::string bundle_id;  // AppArchive only

  // "pelorus.ipcc" or "pelorus.ipa"; Unrecognized fails with OperationFailed "invalid package".
  std::string get_remote_file() const;
};

// Unreadable archive: MalformedPackageArchive; an entry name that is not UTF-8: Utf8Error.
PackageType determine_package_type(ByteView archive);
// The CFBundleIdentifier of the first Info.plist two folders down that has one; NotFound when none.
std::string get_bundle_id(ByteView archive);

}  // namespace pelorus::services::installation_proxy
