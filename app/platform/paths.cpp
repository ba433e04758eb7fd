/*
 * Finds the user's folders by taking an absolute path from the environment first and falling back
 * to the home folder, which itself falls back to the user database. Nothing is cached, so a
 * changed variable shows at the next call. The private-folder checks are separate from this and
 * judge a folder by its owner and mode.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace valtric::platform {
namespace {

// An absolute path from the environment; relative values are ignored, as the
// base-directory rules of XDG ask.
const char* absoluteSetting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

std::filesystem::path userDatabaseHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to report, hence the 4096. ERANGE doubles the buffer
  // until it reaches 1 MiB, eight doublings from 4096.
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
      throw std::runtime_error("The home folder is unknown.");
    // pw_dir points into `buffer`, so it has to become a path before the buffer is destroyed.
    return found->pw_dir;
  }
}

std::filesystem::path settingOrHome(const char* name, const char* underHome) {
  // The home folder is looked up only when the setting is unfit, so an absolute setting works even
  // for a user without a home.
  if (const char* value = absoluteSetting(name)) return value;
  return homeFolder() / underHome;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (const char* home = absoluteSetting("HOME")) return home;
  return userDatabaseHome();
}

std::filesystem::path applicationSupport() { return settingOrHome("XDG_DATA_HOME", ".local/share"); }

std::filesystem::path caches() { return settingOrHome("XDG_CACHE_HOME", ".cache"); }

bool isPrivateFolder(const std::filesystem::path& folder) {
  // lstat reports a link as a link, which then fails S_ISDIR. Mode 0755 passes, since 0755 & 022
  // is 0; 0770 fails, since 020 remains.
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && !(st.st_mode & 022);
}

std::optional<std::filesystem::path> privateFolderNamedBy(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !*value || !isPrivateFolder(value)) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace valtric::platform
