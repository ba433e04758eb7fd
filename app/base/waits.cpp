#include "base/waits.hpp"

#include <cerrno>
#include <csignal>

#include <unistd.h>

#include "base/failure.hpp"

namespace valtric::base {

namespace {
bool interruptedFlag = false;
}

double now() { return base::mainLoop().clock().now(); }

void pauseFor(double seconds) { base::mainLoop().runFor(seconds); }

bool waitFor(double timeout, WaitOptions options, const std::function<bool()>& condition) {
  double start = now();
  do {
    if (!options.cleanup && interrupted()) return false;
    if (condition()) return true;
    base::mainLoop().runFor(options.every);
  } while (now() < start + timeout);
  return condition();
}

bool waitFor(double timeout, const std::function<bool()>& condition) {
  return waitFor(timeout, WaitOptions{}, condition);
}

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void stderrWrite(std::string_view text) { writeAll(STDERR_FILENO, text); }

void installSignals() {
  for (int signo : {SIGINT, SIGTERM}) {
    signals().push_back(base::mainLoop().onSignal(signo, [] { setInterrupted(); }));
  }
}

void checkInterrupt() {
  if (interrupted()) throw Failure("Cancelled.", exitCode::cancelled);
}

bool interrupted() { return interruptedFlag; }
void setInterrupted() { interruptedFlag = true; }
void resetInterrupted() { interruptedFlag = false; }

std::vector<base::RunLoop::Id>& signals() {
  static std::vector<base::RunLoop::Id> list;
  return list;
}

}  // namespace valtric::base
