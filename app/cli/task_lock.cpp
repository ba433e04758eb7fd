#include "cli/task_lock.hpp"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "cli/failure.hpp"
#include "cli/waits.hpp"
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
    stderrWrite(std::string("valtric-mac-cli: ") + refusal.what() + "\n");
    throw Failure(cannotOpen);
  } catch (const std::exception&) {
    throw Failure(cannotOpen);
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw Failure(cannotOpen);
  int result;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return fd;
  int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) throw Failure("Another Valtric command is running.", exitCode::busy);
  throw Failure(cannotOpen);
}

void acquireLock() { (void)openTaskLock(); }

}  // namespace valtric::cli
