/*
 * Starts a program with its standard streams on the null device, then blocks until it ends and
 * turns its wait status into one number.
 */
#include "platform/run_program.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "platform/spawn_setup.hpp"

namespace valtric::platform {

int runProgram(const std::string& path, const std::vector<std::string>& arguments) {
  SpawnSetup setup;
  for (int fd : {0, 1, 2}) setup.toNull(fd);
  pid_t child = 0;
  const int error = setup.spawn(child, path, arguments);
  if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + path);
  int status = 0;
  // A signal handled by this process can interrupt the wait; the child is still running then, so
  // the wait is repeated.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for " + path);
  }
  // A child ended by SIGTERM (15) gives 143, the same number as a plain exit with 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace valtric::platform
