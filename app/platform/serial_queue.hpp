// Serial work queues, each with a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace valtric::platform {

// A serial work queue: one thread of its own runs tasks one at a time in the
// order they were queued, and timers at their time. Every member may be
// called from any thread.
class SerialQueue {
 public:
  using Task = std::function<void()>;
  using Id = std::uint64_t;  // a timer; never 0

  explicit SerialQueue(std::string label);
  // Stops the queue: tasks already queued run, timers are dropped.
  ~SerialQueue();

  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const;

  // Queues `task`; ignored once the queue is stopping.
  void async(Task task);
  // Runs `task` on the queue and waits for it; runs it at once when called
  // from the queue itself; returns without running it once the queue stops.
  void sync(const Task& task);
  // Runs `task` once after `delay` seconds, then every `interval` seconds
  // when that is positive, until cancelled.
  Id after(double delay, Task task, double interval = 0);
  void cancel(Id id);

  // Whether the calling thread is this queue's thread.
  bool isCurrent() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace valtric::platform
