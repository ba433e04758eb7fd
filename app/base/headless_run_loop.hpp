// The run loop of the program when no toolkit runs one.
#pragma once

#include <memory>

#include "base/run_loop.hpp"
#include "base/virtual_clock.hpp"

namespace valtric::base {

class PollLoop;

// A run loop built on poll(2) that sleeps until its next timer, descriptor
// or posted task; the loop of the program when no toolkit runs one.
class HeadlessRunLoop : public RunLoop {
 public:
  explicit HeadlessRunLoop(Clock& clock = systemClock());
  ~HeadlessRunLoop() override;

  Clock& clock() override;
  void post(Task task) override;
  Id addTimer(double delay, Task task, double interval = 0) override;
  Id watch(int fd, unsigned events, std::function<void(unsigned)> handler) override;
  Id onSignal(int signo, Task handler) override;
  void cancel(Id id) override;
  void runFor(double seconds) override;

 protected:
  // A loop that never sleeps and moves `clock` to its next timer instead.
  explicit HeadlessRunLoop(VirtualClock& clock);

 private:
  std::unique_ptr<PollLoop> loop_;
};

}  // namespace valtric::base
