/*
 * Tests the lock's path, file mode, exclusion and release on real files in a temporary
 * environment, including a holder that is killed and folders or links that must be refused.
 */
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/failure.hpp"
#include "cli/task_lock.hpp"
#include "tests/support/cli/run_environment.hpp"
#include "tests/support/cli/expect_failure.hpp"

namespace valtric::cli {
namespace {

using testing::expectFailure;
using testing::RunEnvironment;
using testing::ScopedEnv;

TEST(TaskLock, LivesInTheRuntimeFolderUnderTheUsersId) {
  RunEnvironment harness;
  EXPECT_EQ(taskLockPath(), harness.folder() / ("valtric-" + std::to_string(getuid())) /
                                ("valtric-mac-cli-" + std::to_string(getuid()) + ".lock"));
}

TEST(TaskLock, SecondOpenWhileHeldIsBusyAndCloseReleases) {
  RunEnvironment harness;
  int fd = openTaskLock();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  struct stat st {};
  ASSERT_EQ(stat(taskLockPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // flock belongs to the open file description, so a second open in the same process is refused
  // just as another process would be.
  expectFailure([] { openTaskLock(); }, "Another Valtric command is running.", 75, "busy");
  close(fd);
  int again = openTaskLock();
  EXPECT_GE(again, 0);
  close(again);
}

TEST(TaskLock, HolderKilledWithSigkillLeavesNoLock) {
  RunEnvironment harness;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    try {
      openTaskLock();
    } catch (...) {
      // _exit keeps the forked child from running the test program's own exit work.
      _exit(2);
    }
    [[maybe_unused]] ssize_t n = write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that fails early makes the read return 0 instead
  // of blocking for good.
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  expectFailure([] { openTaskLock(); }, "Another Valtric command is running.", 75, "busy");
  kill(child, SIGKILL);
  // Once the child is reaped its descriptors are closed, so the next open cannot race with its
  // death.
  waitpid(child, nullptr, 0);
  // The file outlives its holder; its presence alone does not mean the lock is taken.
  EXPECT_TRUE(std::filesystem::exists(taskLockPath()));
  int fd = openTaskLock();
  EXPECT_GE(fd, 0);
  close(fd);
}

TEST(TaskLock, UnusableRuntimeFolderCannotOpenTheLock) {
  RunEnvironment harness;
  std::string name = "valtric-" + std::to_string(getuid());
  std::filesystem::create_directory_symlink("/", harness.folder() / name);
  expectFailure([] { openTaskLock(); }, "Cannot open the local Valtric lock.", 1, "local_error");

  ScopedEnv tmp("TMPDIR", (harness.folder() / "absent").string());
  expectFailure([] { openTaskLock(); }, "Cannot open the local Valtric lock.", 1, "local_error");
}

TEST(TaskLock, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  RunEnvironment harness;
  // Called before the link is made because it also brings the runtime folder into being, which
  // create_symlink needs.
  auto path = taskLockPath();
  std::filesystem::create_symlink(harness.folder() / "target", path);
  expectFailure([] { openTaskLock(); }, "Cannot open the local Valtric lock.", 1, "local_error");
  EXPECT_FALSE(std::filesystem::exists(harness.folder() / "target"));
}

}  // namespace
}  // namespace valtric::cli
