/*
 * Runs posted tasks, timers, descriptor watches and signal handlers around one ppoll() call.
 * HeadlessRunLoop forwards to PollLoop, whose runFor() repeats pass() until its deadline; post()
 * and the signal handler each write a byte to a pipe to end the sleep. Handlers may add, cancel or
 * turn the loop again, so entries are looked up anew by id, and a running mark keeps a timer or
 * watch from starting inside itself. In PollLoop only the posted queue is locked, so the other
 * calls belong on the loop's thread.
 */
#include "base/headless_run_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace valtric::base {

namespace {

// Non-blocking, so that drain() ends when the pipe is empty and a full pipe cannot stall a signal
// handler or post().
void makePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
}

void drain(int fd, std::vector<unsigned char>* bytes = nullptr) {
  unsigned char buffer[256];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (bytes) bytes->insert(bytes->end(), buffer, buffer + n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// The self-pipe that signal handlers write the signal number to. One per
// process: signal dispositions are process-wide too.
struct SignalPipe {
  int fds[2] = {-1, -1};
  std::mutex mutex;
  std::vector<int> installed;

  static SignalPipe& shared() {
    static SignalPipe* pipe = [] {
      auto* p = new SignalPipe;  // lives as long as the process's handlers
      makePipe(p->fds);
      return p;
    }();
    return *pipe;
  }

  // Does no more than write one byte, as it may interrupt any code, and puts errno back for that
  // code. onSignal() calls shared() before install(), so the pipe exists by then.
  static void handler(int signo) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] ssize_t n = write(shared().fds[1], &byte, 1);
    errno = saved;
  }

  void install(int signo) {
    std::lock_guard lock(mutex);
    if (std::find(installed.begin(), installed.end(), signo) != installed.end()) return;
    struct sigaction action {};
    action.sa_handler = &SignalPipe::handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(signo, &action, nullptr) != 0) {
      throw std::system_error(errno, std::generic_category(), "sigaction");
    }
    installed.push_back(signo);
  }
};

unsigned toPoll(unsigned events) {
  unsigned result = 0;
  if (events & RunLoop::readable) result |= POLLIN;
  if (events & RunLoop::writable) result |= POLLOUT;
  return result;
}

unsigned fromPoll(short revents) {
  unsigned result = 0;
  if (revents & (POLLIN | POLLPRI)) result |= RunLoop::readable;
  if (revents & POLLOUT) result |= RunLoop::writable;
  if (revents & POLLHUP) result |= RunLoop::hangup;
  if (revents & (POLLERR | POLLNVAL)) result |= RunLoop::error;
  return result;
}

// Marks a timer or watch as running while its handler runs, and clears the
// mark afterwards (however the handler ends) if the entry is still there.
template <class Map>
class RunningMark {
 public:
  RunningMark(Map& entries, typename Map::iterator entry) : entries_(entries), id_(entry->first) {
    entry->second.running = true;
  }
  ~RunningMark() {
    // Looks the id up again because the handler may have cancelled its own entry, which leaves the
    // old iterator dangling.
    auto found = entries_.find(id_);
    if (found != entries_.end()) found->second.running = false;
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  Map& entries_;
  typename Map::key_type id_;
};

}  // namespace

class PollLoop {
 public:
  using Task = RunLoop::Task;
  using Id = RunLoop::Id;

  PollLoop(Clock& clock, VirtualClock* virtualClock) : clock_(clock), virtual_(virtualClock) { makePipe(wake_); }

  ~PollLoop() {
    close(wake_[0]);
    close(wake_[1]);
  }

  Clock& clock() { return clock_; }

  // May be called from other threads. The task is queued before the byte is written, so a loop
  // woken by it finds the task; if the pipe is full the write fails, but the unread bytes wake the
  // poll anyway.
  void post(Task task) {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(task));
    }
    unsigned char byte = 1;
    [[maybe_unused]] ssize_t n = write(wake_[1], &byte, 1);
  }

  Id addTimer(double delay, Task task, double interval) {
    Id id = nextId_++;
    // A negative delay counts as zero; an interval of zero makes a timer that runs once.
    timers_[id] = Timer{clock_.now() + std::max(delay, 0.0), interval, std::make_shared<Task>(std::move(task)), false};
    return id;
  }

  Id watch(int fd, unsigned events, std::function<void(unsigned)> handler) {
    Id id = nextId_++;
    watches_[id] = Watch{fd, events, std::make_shared<std::function<void(unsigned)>>(std::move(handler)), false};
    return id;
  }

  Id onSignal(int signo, Task handler) {
    SignalPipe& pipe = SignalPipe::shared();
    pipe.install(signo);
    // One watch serves all signal handlers of this loop, set up with the first.
    if (signalWatch_ == 0) {
      signalWatch_ = watch(pipe.fds[0], RunLoop::readable, [this](unsigned) { dispatchSignals(); });
    }
    Id id = nextId_++;
    signals_[id] = SignalHandler{signo, std::make_shared<Task>(std::move(handler))};
    return id;
  }

  // Ids come from one counter across the three maps, so at most one erase finds anything. Callers
  // of a handler hold its shared pointer, so it can cancel itself without destroying the function
  // it is in.
  void cancel(Id id) {
    timers_.erase(id);
    watches_.erase(id);
    signals_.erase(id);
  }

  void runFor(double seconds) {
    double deadline = clock_.now() + std::max(seconds, 0.0);
    // Makes at least one pass, even for zero seconds.
    do {
      pass(deadline);
    } while (clock_.now() < deadline);
    // A wake that came late (a loaded machine) must not skip the timers due by the deadline.
    runTimers(deadline);
  }

 private:
  struct Timer {
    double due;
    double interval;
    std::shared_ptr<Task> task;
    bool running;
  };
  struct Watch {
    int fd;
    unsigned events;
    std::shared_ptr<std::function<void(unsigned)>> handler;
    bool running;
  };
  struct SignalHandler {
    int signo;
    std::shared_ptr<Task> handler;
  };

  // One turn: posted tasks, due timers, then one poll of the descriptors.
  void pass(double deadline) {
    bool worked = runPosted();
    worked = runTimers() || worked;

    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
    // Id 0 stands for the wake pipe, to keep ids and fds in step; real ids start at 1.
    std::vector<Id> ids{0};
    for (auto& [id, w] : watches_) {
      if (w.running) continue;  // its handler is turning the loop
      fds.push_back({w.fd, static_cast<short>(toPoll(w.events)), 0});
      ids.push_back(id);
    }

    double wakeAt = std::min(deadline, nextDue());
    // After any work the poll only looks, since that work may have changed what is due.
    bool sleep = !worked && virtual_ == nullptr && !hasPosted();
    timespec timeout{0, 0};
    if (sleep) {
      double wait = std::max(wakeAt - clock_.now(), 0.0);
      timeout.tv_sec = static_cast<time_t>(wait);
      timeout.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    }
    int ready = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) return;
      throw std::system_error(errno, std::generic_category(), "ppoll");
    }
    if (ready > 0) {
      if (fds[0].revents) drain(wake_[0]);
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        // An earlier handler in this round may have cancelled this watch.
        auto it = watches_.find(ids[i]);
        if (it == watches_.end() || it->second.running) continue;
        worked = true;
        auto handler = it->second.handler;
        RunningMark mark(watches_, it);
        (*handler)(fromPoll(fds[i].revents));
      }
    }
    // Virtual time moves only after an idle turn, and to the next due timer or the deadline,
    // whichever comes first.
    if (virtual_ && !worked && !hasPosted()) virtual_->advanceTo(wakeAt);
  }

  bool hasPosted() {
    std::lock_guard lock(mutex_);
    return !posted_.empty();
  }

  // Runs the tasks posted before this turn, one at a time, so a task that
  // turns the loop itself sees the rest in order.
  bool runPosted() {
    std::size_t count;
    {
      std::lock_guard lock(mutex_);
      // Tasks posted from here on wait for the next turn, so a task that posts itself again cannot
      // keep timers and descriptors waiting.
      count = posted_.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
      Task task;
      {
        std::lock_guard lock(mutex_);
        // A nested turn may have emptied the queue already.
        if (posted_.empty()) break;
        task = std::move(posted_.front());
        posted_.pop_front();
      }
      task();
    }
    return count > 0;
  }

  double nextDue() const {
    double due = INFINITY;
    for (auto& [id, t] : timers_) {
      if (!t.running) due = std::min(due, t.due);
    }
    return due;
  }

  // Runs every timer due now (and not after `until`) once, earliest first.
  bool runTimers(double until = INFINITY) {
    // The limit stops the last call in runFor() from running timers due after its deadline when
    // the clock is already past it.
    double current = std::min(clock_.now(), until);
    std::vector<std::pair<double, Id>> due;
    for (auto& [id, t] : timers_) {
      if (!t.running && t.due <= current) due.emplace_back(t.due, id);
    }
    // Timers due at the same time run in the order they were added, by id.
    std::sort(due.begin(), due.end());
    for (auto& [when, id] : due) {
      auto it = timers_.find(id);
      if (it == timers_.end() || it->second.running) continue;
      auto task = it->second.task;
      if (it->second.interval > 0) {
        // Steps from the due time, not from now, so small delays do not add up. A timer far behind
        // skips what it missed: due 1, interval 1 and now 3.5 give 4.5, not 2.
        it->second.due += it->second.interval;
        if (it->second.due <= current) it->second.due = current + it->second.interval;
        RunningMark mark(timers_, it);
        (*task)();
      } else {
        // Erased before it runs, so a nested turn cannot run it again.
        timers_.erase(it);
        (*task)();
      }
    }
    return !due.empty();
  }

  // A nested turn inside a signal handler leaves later signals in the pipe until this returns, as
  // the shared watch is marked running. The matching handlers are collected first because one may
  // add or cancel others.
  void dispatchSignals() {
    std::vector<unsigned char> arrived;
    drain(SignalPipe::shared().fds[0], &arrived);
    for (unsigned char signo : arrived) {
      std::vector<std::shared_ptr<Task>> handlers;
      for (auto& [id, s] : signals_) {
        if (s.signo == signo) handlers.push_back(s.handler);
      }
      for (auto& h : handlers) (*h)();
    }
  }

  Clock& clock_;
  VirtualClock* virtual_;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::deque<Task> posted_;
  Id nextId_ = 1;
  Id signalWatch_ = 0;
  std::map<Id, Timer> timers_;
  std::map<Id, Watch> watches_;
  std::map<Id, SignalHandler> signals_;
};

HeadlessRunLoop::HeadlessRunLoop(Clock& clock) : loop_(std::make_unique<PollLoop>(clock, nullptr)) {}
// The same clock is passed twice: once to read and once to move, which also turns sleeping off.
HeadlessRunLoop::HeadlessRunLoop(VirtualClock& clock) : loop_(std::make_unique<PollLoop>(clock, &clock)) {}
// Defined here, where PollLoop is complete, as unique_ptr needs that to delete it.
HeadlessRunLoop::~HeadlessRunLoop() = default;

Clock& HeadlessRunLoop::clock() { return loop_->clock(); }
void HeadlessRunLoop::post(Task task) { loop_->post(std::move(task)); }
RunLoop::Id HeadlessRunLoop::addTimer(double delay, Task task, double interval) {
  return loop_->addTimer(delay, std::move(task), interval);
}
RunLoop::Id HeadlessRunLoop::watch(int fd, unsigned events, std::function<void(unsigned)> handler) {
  return loop_->watch(fd, events, std::move(handler));
}
RunLoop::Id HeadlessRunLoop::onSignal(int signo, Task handler) { return loop_->onSignal(signo, std::move(handler)); }
void HeadlessRunLoop::cancel(Id id) { loop_->cancel(id); }
void HeadlessRunLoop::runFor(double seconds) { loop_->runFor(seconds); }

namespace {
RunLoop* installed = nullptr;
}

RunLoop& mainLoop() {
  if (installed) return *installed;
  static HeadlessRunLoop loop;
  return loop;
}

// Returns the previous loop so that a caller can put it back; null brings back the built-in one.
RunLoop* useMainLoop(RunLoop* loop) { return std::exchange(installed, loop); }

}  // namespace valtric::base
