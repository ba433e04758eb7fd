// The run loop interface of the app side and the main thread's loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/clock.hpp"

namespace valtric::base {

// The event loop of one thread (the main thread on the app side). Tasks,
// timers, descriptor watches and signal handlers all run on the thread that
// turns the loop with `runFor`; only `post` may be called from other threads.
// `runFor` is re-entrant: a handler may itself wait by turning the loop.
class RunLoop {
 public:
  using Task = std::function<void()>;
  using Id = std::uint64_t;  // a timer, watch or signal handler; never 0

  // Descriptor conditions for `watch`; the handler receives the ones seen.
  enum Events : unsigned { readable = 1, writable = 2, hangup = 4, error = 8 };

  virtual ~RunLoop() = default;

  // The clock all of this loop's times are measured with.
  virtual Clock& clock() = 0;

  // Queues `task` to run on the loop's thread, in posting order; wakes the
  // loop. Safe from any thread.
  virtual void post(Task task) = 0;

  // Runs `task` once `delay` seconds from now, then every `interval`
  // seconds when that is positive, until cancelled.
  virtual Id addTimer(double delay, Task task, double interval = 0) = 0;

  // Calls `handler` whenever `fd` shows one of `events` (hang-up and errors
  // are always reported), until cancelled. The caller keeps `fd` open.
  virtual Id watch(int fd, unsigned events, std::function<void(unsigned)> handler) = 0;

  // Installs a signal handler for `signo` (the signal no longer kills the
  // process) whose wake-up runs `handler` on the loop's thread. The handler
  // stays installed for the process after `cancel`; a started program gets
  // the default disposition back.
  virtual Id onSignal(int signo, Task handler) = 0;

  // Removes a timer, watch or signal handler; unknown ids are ignored.
  virtual void cancel(Id id) = 0;

  // Turns the loop until `seconds` from now have passed on its clock.
  virtual void runFor(double seconds) = 0;
};

// The main thread's loop: the one installed with `useMainLoop`, else a
// headless loop on the system clock made on first use.
RunLoop& mainLoop();

// Installs `loop` as the main loop (none restores the default) and returns
// the one it replaces. The caller keeps `loop` alive while installed.
RunLoop* useMainLoop(RunLoop* loop);

}  // namespace valtric::base
