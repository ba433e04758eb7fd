// The per-user task lock that serialises every driver of the agent app.
#pragma once

#include <filesystem>

namespace valtric::cli {

// The per-user task lock file: "valtric-mac-cli-<uid>.lock" in the user's
// runtime folder.
std::filesystem::path taskLockPath();

// Opens and locks the task lock file; the lock lasts while the returned
// descriptor is open. Throws Failure "Cannot open the local Valtric lock."
// (1) or "Another Valtric command is running." (75, busy).
int openTaskLock();

// `openTaskLock` for the command line: the descriptor stays open until the
// process ends.
void acquireLock();

}  // namespace valtric::cli
