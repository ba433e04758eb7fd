/*
 * Picks a folder that belongs to one user with mode exactly 0700, preferring the XDG setting and
 * otherwise making or reusing one in the temporary folder. An unfit XDG folder is passed over
 * silently, while an unfit fallback ends in a RuntimeFolderError, as there is nothing left to try.
 * An existing folder is judged but not changed. The overload without parameters reads the
 * environment and the real user id, then leaves the decision to the other.
 */
#include "platform/runtime_folder.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace valtric::platform {

namespace {

constexpr mode_t privateMode = 0700;

bool isPrivateFolder(const struct stat& st, uid_t uid) {
  // The mode must match in full, special bits included: 0500 and 01700 fail as 0755 does.
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 07777) == privateMode;
}

std::string named(const std::filesystem::path& folder) { return "The runtime folder " + folder.string(); }

[[noreturn]] void fail(int error, const std::filesystem::path& folder) {
  if (error == ELOOP || error == ENOTDIR) {
    // Opening a link without following it and as a folder fails either way.
    struct stat st {};
    // This second look only picks the wording; the folder is refused whatever it finds.
    if (lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      throw RuntimeFolderError(error, named(folder) + " is a symbolic link.");
    throw RuntimeFolderError(error, named(folder) + " is not a folder.");
  }
  throw RuntimeFolderError(error, named(folder) + " cannot be used: " + std::strerror(error) + ".");
}

// Names the first mismatch in the order type, owner, mode. A folder of another user with mode 0755
// is therefore reported for its owner.
[[noreturn]] void refuse(const struct stat& st, uid_t uid, const std::filesystem::path& folder) {
  if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, folder);
  if (st.st_uid != uid) {
    throw RuntimeFolderError(EPERM, named(folder) + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
                                        std::to_string(uid) + ".");
  }
  // The mask leaves at most four octal digits, so 0755 prints as "0755" and fits with its
  // terminator.
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  throw RuntimeFolderError(EPERM, named(folder) + " has mode " + mode + ", not 0700.");
}

}  // namespace

RuntimeFolderError::RuntimeFolderError(int error, std::string sentence)
    : std::system_error(error, std::generic_category()), sentence_(std::move(sentence)) {}

std::filesystem::path temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

std::filesystem::path runtimeFolder(const std::optional<std::string>& xdgRuntimeDir,
                                    const std::filesystem::path& temporary, uid_t uid) {
  if (xdgRuntimeDir && !xdgRuntimeDir->empty() && (*xdgRuntimeDir)[0] == '/') {
    struct stat st {};
    // stat follows links, so a link to a private folder is accepted here, unlike in the fallback
    // below.
    if (stat(xdgRuntimeDir->c_str(), &st) == 0 && isPrivateFolder(st, uid)) return *xdgRuntimeDir;
  }

  // The user id in the name gives users who share one temporary folder different folders.
  std::filesystem::path folder = temporary / ("valtric-" + std::to_string(uid));
  bool created = mkdir(folder.c_str(), privateMode) == 0;
  // EEXIST is no failure yet: what already stands there is judged by the same checks as a new
  // folder.
  if (!created && errno != EEXIST) fail(errno, folder);

  // Opened without following a link, so the checks apply to the folder itself.
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail(errno, folder);
  struct stat st {};
  int error = 0;
  // After fchmod the status is read again, because the final check looks at `st` and would
  // otherwise see the old mode.
  if (fstat(fd, &st) != 0) {
    error = errno;
  } else if (created && st.st_uid == uid && (st.st_mode & 07777) != privateMode) {
    // The file-creation mask narrowed the new folder's mode.
    if (fchmod(fd, privateMode) != 0 || fstat(fd, &st) != 0) error = errno;
  }
  // The descriptor is closed before fail or refuse can throw. The cause was kept in `error`, since
  // close may change errno.
  close(fd);
  if (error) fail(error, folder);
  if (!isPrivateFolder(st, uid)) refuse(st, uid, folder);
  return folder;
}

std::filesystem::path runtimeFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return runtimeFolder(xdg ? std::optional<std::string>(xdg) : std::nullopt, temporaryFolder(), getuid());
}

}  // namespace valtric::platform
