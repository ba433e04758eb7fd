// The user's private runtime folder and the temporary folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <sys/types.h>

namespace valtric::platform {

// Why no runtime folder can be had: one sentence naming the folder and what is
// wrong with it (a link, not a folder, its owner or its mode).
class RuntimeFolderError : public std::system_error {
 public:
  RuntimeFolderError(int error, std::string sentence);
  const char* what() const noexcept override { return sentence_.c_str(); }

 private:
  std::string sentence_;
};

// The user's private runtime folder, home of the task lock and the desktop
// socket: $XDG_RUNTIME_DIR when it is set, owned by the user and mode 0700;
// else "valtric-<uid>" in the temporary folder, created 0700 and refused
// unless it is a real folder (no symbolic link) owned by the user with mode
// 0700. Throws RuntimeFolderError when no such folder can be had.
std::filesystem::path runtimeFolder();

// The same ruling with its inputs given.
std::filesystem::path runtimeFolder(const std::optional<std::string>& xdgRuntimeDir,
                                    const std::filesystem::path& temporary, uid_t uid);

// The user's temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryFolder();

}  // namespace valtric::platform
