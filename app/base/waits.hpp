// The clock, pauses and polling waits of the app side, and the interrupt flag.
#pragma once

#include <functional>
#include <vector>

#include "base/run_loop.hpp"

namespace valtric::base {

// Seconds on the monotonic clock of the main run loop.
double now();

// Turns the main run loop for `seconds`, so timers and event sources keep
// working during the pause.
void pauseFor(double seconds);

struct WaitOptions {
  double every = 0.025;  // seconds between polls
  bool cleanup = false;  // keep waiting after an interrupt
};

// Polls `condition` while turning the main run loop, for up to `timeout`
// seconds. Returns true as soon as it holds; false on timeout (after one
// last evaluation) or, unless `cleanup`, at once when interrupted.
bool waitFor(double timeout, WaitOptions options, const std::function<bool()>& condition);
bool waitFor(double timeout, const std::function<bool()>& condition);

// Makes SIGINT and SIGTERM set `interrupted` (on the main run loop) instead
// of ending the process.
void installSignals();

// Throws Failure "Cancelled." (130) once interrupted.
void checkInterrupt();

// SIGINT or SIGTERM has arrived; never cleared.
bool interrupted();
void setInterrupted();
// For tests that run the entry more than once in one process.
void resetInterrupted();

// The process's signal handlers on the main run loop, kept for the life of
// the process; other parts of the program add their own.
std::vector<base::RunLoop::Id>& signals();

}  // namespace valtric::base
