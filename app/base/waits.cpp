/*
 * Turns the main run loop for pauses and polling waits, and keeps interrupts in one process-wide
 * flag. `installSignals` has the loop call `setInterrupted`, so a signal shows up only once the
 * loop turns; `waitFor` then stops early and `checkInterrupt` throws.
 */
#include "base/waits.hpp"

#include <csignal>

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
  // The last turn may have made it true; with a zero `timeout` this is the second evaluation,
  // after one turn.
  return condition();
}

bool waitFor(double timeout, const std::function<bool()>& condition) {
  return waitFor(timeout, WaitOptions{}, condition);
}

void installSignals() {
  for (int signo : {SIGINT, SIGTERM}) {
    signals().push_back(base::mainLoop().onSignal(signo, [] { setInterrupted(); }));
  }
}

void checkInterrupt() {
  if (interrupted()) throw Failure("Cancelled.", ExitCode::cancelled);
}

bool interrupted() { return interruptedFlag; }
void setInterrupted() { interruptedFlag = true; }
void resetInterrupted() { interruptedFlag = false; }

std::vector<base::RunLoop::Id>& signals() {
  static std::vector<base::RunLoop::Id> list;
  return list;
}

}  // namespace valtric::base
