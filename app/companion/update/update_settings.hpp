// What this build carries for its updates: the feed, the key its archives are signed with, and
// the version and system it compares them with.
#pragma once

#include <string>

namespace valtric::companion::update {

struct UpdateSettings {
  // The appcast's address: HTTPS (HTTP only to a loopback address). Empty: the build has no feed.
  std::string feedURL;
  // The standard Base64 text of the 32-byte Ed25519 public key of the archives.
  std::string publicKey;
  // The running version, which the feed's versions are compared with.
  std::string currentVersion;
  // The system version that the feed's minimum system versions are compared with: the stand-ins
  // present the macOS that the program requires.
  std::string systemVersion = "26.0";
  // The program in the installation that the update replaces and relaunches.
  std::string programName = "valtric-companion";

  // This build's settings.
  static UpdateSettings standard();
};

}  // namespace valtric::companion::update
