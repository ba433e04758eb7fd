/*
 * Runs queued tasks and timers on a single thread, which loops between picking work under a mutex
 * and running it with the mutex released. Callers change the shared state under that mutex and
 * then signal a condition variable when there may be something new to run. Waiting for a task is
 * built on the same queue, with a completion flag local to the caller. Stopping refuses new work
 * but drains what is already queued.
 */
#include "platform/serial_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace valtric::platform {

using Clock = std::chrono::steady_clock;

struct SerialQueue::State {
  struct Timer {
    Clock::time_point due;
    Clock::duration interval;
    std::shared_ptr<Task> task;
  };

  std::string label;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Task> tasks;
  std::map<Id, Timer> timers;
  Id nextId = 1;
  bool stopping = false;
  std::thread thread;

  // Takes the next task to run: a queued task first, then the earliest due
  // timer. Returns false once stopping with nothing queued.
  bool next(Task& out) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!tasks.empty()) {
        out = std::move(tasks.front());
        tasks.pop_front();
        return true;
      }
      if (stopping) return false;
      auto earliest = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        // The strict comparison lets the lowest id win when two timers are due at the same moment.
        if (earliest == timers.end() || it->second.due < earliest->second.due) earliest = it;
      }
      if (earliest == timers.end()) {
        changed.wait(lock);
        continue;
      }
      auto now = Clock::now();
      if (earliest->second.due > now) {
        // A new task or timer also ends this wait, and the loop then chooses afresh, so an earlier
        // timer is not held up by a later one.
        changed.wait_until(lock, earliest->second.due);
        continue;
      }
      auto task = earliest->second.task;
      if (earliest->second.interval > Clock::duration::zero()) {
        // A late timer does not replay every missed turn. Due at 10 s with a 1 s interval but
        // reached at 13.5 s, it is next due at max(11, 13.5) = 13.5 s, then at 14.5 s if that run
        // is prompt.
        earliest->second.due = std::max(earliest->second.due + earliest->second.interval, now);
      } else {
        timers.erase(earliest);
      }
      out = [task] { (*task)(); };
      return true;
    }
  }

  bool push(Task task) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      tasks.push_back(std::move(task));
    }
    changed.notify_all();
    return true;
  }

  void work() {
    Task task;
    while (next(task)) {
      task();
      // Frees what the task captured before the thread may wait a long time for the next one.
      task = nullptr;
    }
  }
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_unique<State>()) {
  state_->label = std::move(label);
  state_->thread = std::thread([state = state_.get()] { state->work(); });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->timers.clear();
  }
  state_->changed.notify_all();
  // A thread cannot join itself. State is released rather than destroyed because work() still uses
  // it after this destructor returns.
  if (isCurrent()) {
    // Destroyed by one of its own tasks: the thread ends after that task.
    state_->thread.detach();
    (void)state_.release();
    return;
  }
  state_->thread.join();
}

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(Task task) { state_->push(std::move(task)); }

void SerialQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  bool done = false;
  std::exception_ptr failure;
  bool queued = state_->push([&] {
    try {
      task();
    } catch (...) {
      failure = std::current_exception();
    }
    // Notifying with the lock held keeps the waiter from returning and destroying these locals
    // while they are still in use here.
    std::lock_guard lock(doneMutex);
    done = true;
    doneChanged.notify_all();
  });
  if (!queued) return;
  std::unique_lock lock(doneMutex);
  doneChanged.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

SerialQueue::Id SerialQueue::after(double delay, Task task, double interval) {
  auto toDuration = [](double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  };
  Id id;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return 0;
    id = state_->nextId++;
    state_->timers[id] = State::Timer{Clock::now() + toDuration(std::max(delay, 0.0)),
                                      toDuration(std::max(interval, 0.0)), std::make_shared<Task>(std::move(task))};
  }
  state_->changed.notify_all();
  return id;
}

void SerialQueue::cancel(Id id) {
  std::lock_guard lock(state_->mutex);
  // An unknown or finished id is ignored. A run the thread has already taken still goes ahead.
  state_->timers.erase(id);
}

bool SerialQueue::isCurrent() const { return state_->thread.get_id() == std::this_thread::get_id(); }

}  // namespace valtric::platform
