/*
 * Writes text straight to descriptors and turns a failed result write into a Failure.
 * holdStandardStreams() records a closed standard output in a flag that stdoutWrite() reads, so it
 * has to run before the first output and before other files are opened.
 */
#include "base/console_writes.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "base/failure.hpp"

namespace valtric::base {

namespace {

// Needed because writes to the null device succeed and would hide the lost result.
bool outputClosed = false;

const char* const unwritable = "Unable to write the result.";

}  // namespace

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write() may take only part of the text; the rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void stderrWrite(std::string_view text) { writeAll(STDERR_FILENO, text); }

void holdStandardStreams() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the closed one.
    if (open("/dev/null", O_RDWR) == fd && fd == STDOUT_FILENO) outputClosed = true;
  }
}

void stdoutWrite(std::string_view text) {
  // Text still in stdio's buffer goes out first, to keep the order.
  if (outputClosed || std::fflush(stdout) != 0 || !writeAll(STDOUT_FILENO, text)) throw Failure(unwritable);
}

void printLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  stdoutWrite(text);
}

}  // namespace valtric::base
