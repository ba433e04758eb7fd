/*
 * Runs real shell commands through runProgram and judges them by their exit status, and in one
 * case by a file the command writes. The signal test reads /proc, so it needs Linux.
 */
#include "platform/run_program.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

namespace valtric::platform {
namespace {

TEST(RunProgram, GivesTheExitStatusAndPassesArgumentsAsTheyAre) {
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "exit 0"}), 0);
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "exit 7"}), 7);
  // $$ is the shell's own process id, so the shell ends itself by signal 15.
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "kill -TERM $$"}), 128 + 15);
  std::string file = ::testing::TempDir() + "run_program_args";
  // With -c, the first argument after the script becomes $0, here the output file, and the rest
  // become "$@". printf repeats its format for each of them, so the bars show where one argument
  // ends; a second round of shell parsing would split "a b" and expand $HOME.
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "printf '%s|' \"$@\" > \"$0\"", file, "a b", "$HOME", "; rm -rf /"}), 0);
  std::ifstream in(file);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "a b|$HOME|; rm -rf /|");
}

TEST(RunProgram, OutputGoesNowhereAndSignalsStartAtTheirDefaults) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  // Blocked and ignored signals are inherited through fork and exec, so the child would show both
  // settings if they were not reset for it.
  auto oldHandler = ::signal(SIGINT, SIG_IGN);
  // The child's own status: SIGINT (bit 1) neither ignored nor blocked, SIGTERM (bit 14) not blocked.
  const char* check =
      "while read key value; do case $key in SigBlk:) blk=$value;; SigIgn:) ign=$value;; esac; done < /proc/$$/status; "
      "exit $(( (0x$blk & 0x4002) != 0 || (0x$ign & 0x2) != 0 ))";
  EXPECT_EQ(runProgram("/bin/sh", {"-c", check}), 0);
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "exit $(( 0x4002 != 0 ))"}), 1) << "the check itself can fail";
  // Reading from the null device meets the end of input at once, so `read` fails without waiting
  // and the script goes on to exit 3.
  EXPECT_EQ(runProgram("/bin/sh", {"-c", "echo out; echo err >&2; read line; exit 3"}), 3);
  ::signal(SIGINT, oldHandler);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TEST(RunProgram, AMissingProgramCannotStart) { EXPECT_THROW(runProgram("/nonexistent/xcrun", {}), std::system_error); }

}  // namespace
}  // namespace valtric::platform
