/*
 * Keeps a user's commands from running at the same time by holding flock on a file in the runtime
 * folder, a lock the kernel drops once the descriptor is closed, even if the holder is killed.
 */
#include "cli/task_lock.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/failure.hpp"
#include "base/waits.hpp"
#include "platform/runtime_folder.hpp"

namespace valtric::cli {

namespace {
const char* const cannotOpen = "Cannot open the local Valtric lock.";
}

std::filesystem::path taskLockPath() {
  return platform::runtimeFolder() / ("valtric-mac-cli-" + std::to_string(getuid()) + ".lock");
}

int openTaskLock() {
  std::filesystem::path path;
  try {
    path = taskLockPath();
  } catch (const platform::RuntimeFolderError& refusal) {
    // The reason is written here because the Failure below carries only the general message.
    base::stderrWrite(std::string("valtric-mac-cli: ") + refusal.what() + "\n");
    throw base::Failure(cannotOpen);
  } catch (const std::exception&) {
    throw base::Failure(cannotOpen);
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw base::Failure(cannotOpen);
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return fd;
  // Saved first, since close may overwrite errno and a busy lock would then look like an open
  // failure.
  int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) throw base::Failure("Another Valtric command is running.", base::ExitCode::busy);
  throw base::Failure(cannotOpen);
}

void acquireLock() { (void)openTaskLock(); }

}  // namespace valtric::cli
