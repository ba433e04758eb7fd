// The main run loop of the companion: the app side's loop turned by Qt's event loop.
#pragma once

#include <map>
#include <memory>

#include "base/run_loop.hpp"

class QObject;
class QSocketNotifier;

namespace valtric::companion::qt {

// The run loop on Qt's event loop: posted tasks, timers, descriptor watches and signals are Qt
// events of the main thread, so the windows and the app side's work share one loop. Needs a
// QApplication; `post` is safe from any thread.
class QtRunLoop final : public base::RunLoop {
 public:
  QtRunLoop();
  ~QtRunLoop() override;
  QtRunLoop(const QtRunLoop&) = delete;
  QtRunLoop& operator=(const QtRunLoop&) = delete;

  base::Clock& clock() override;
  void post(Task task) override;
  Id addTimer(double delay, Task task, double interval = 0) override;
  Id watch(int fd, unsigned events, std::function<void(unsigned)> handler) override;
  Id onSignal(int signo, Task handler) override;
  void cancel(Id id) override;
  void runFor(double seconds) override;

 private:
  struct Entry;
  Id next_ = 1;
  std::unique_ptr<QObject> context_;
  std::map<Id, std::shared_ptr<Entry>> entries_;
  std::unique_ptr<QSocketNotifier> signalReader_;
};

}  // namespace valtric::companion::qt
