#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace valtric::platform {

// The user's private runtime folder, home of the task lock and the desktop
// socket: $XDG_RUNTIME_DIR when it is set, owned by the user and mode 0700;
// else "valtric-<uid>" in the temporary folder, created 0700 and refused
// unless it is a real folder (no symbolic link) owned by the user with mode
// 0700. Throws std::system_error when no such folder can be had.
std::filesystem::path runtimeFolder();

// The same ruling with its inputs given.
std::filesystem::path runtimeFolder(const std::optional<std::string>& xdgRuntimeDir,
                                    const std::filesystem::path& temporary, uid_t uid);

// The user's temporary folder: $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path temporaryFolder();

}  // namespace valtric::platform
