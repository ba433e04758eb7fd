// How a child process starts: the standard streams its caller chooses, a clean signal mask and
// every signal at its default, whatever this process blocks or handles.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace valtric::platform {

class SpawnSetup {
 public:
  // `flags` adds to POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF (e.g. POSIX_SPAWN_SETSID, or
  // POSIX_SPAWN_SETPGROUP for a group of its own).
  explicit SpawnSetup(short flags = 0);
  ~SpawnSetup();
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child's `fd` on the null device: read-only for standard input, write-only otherwise.
  void toNull(int fd);
  // The child's `fd` is a copy of this process's `from`.
  void copy(int from, int fd);

  // Starts `program` with `arguments` after it and this process's environment; gives the child in
  // `pid` and posix_spawn's result (0, or the error number).
  int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& arguments);

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace valtric::platform
