/*
 * Puts tasks, timers, descriptor watches and signals on Qt's event loop. Timers, watches and
 * signal handlers each get an id and an Entry in entries_, which `cancel` looks up; posted tasks
 * have neither. Everything is delivered to context_, so callbacks run in the thread that made the
 * loop. A signal takes a detour: its handler writes the number to a pipe, and a notifier on the
 * read end runs the tasks from the loop.
 */
#include "companion/qt/qt_run_loop.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace valtric::companion::qt {

namespace {

// The write end of the signal pipe; the handler may only write to it.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where few calls are allowed; write(2) is one of them. errno is put back
// because the interrupted code may be about to read it.
void onSignalNumber(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

void openSignalPipe() {
  if (signalPipe[0] >= 0) return;
  // Non-blocking at both ends: the signal handler must not hang on a full pipe, and the reader
  // drains until a read finds nothing. The pipe is made once per process and outlives each loop.
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
}

// What poll(2) sees on the descriptor now, as run-loop events.
unsigned eventsNow(int fd) {
  pollfd p{fd, POLLIN | POLLOUT, 0};
  // A zero timeout makes this a look at the present state, not a wait. Nothing ready and a failed
  // poll both give 0.
  if (::poll(&p, 1, 0) <= 0) return 0;
  unsigned seen = 0;
  if (p.revents & POLLIN) seen |= base::RunLoop::readable;
  if (p.revents & POLLOUT) seen |= base::RunLoop::writable;
  if (p.revents & POLLHUP) seen |= base::RunLoop::hangup;
  if (p.revents & (POLLERR | POLLNVAL)) seen |= base::RunLoop::error;
  return seen;
}

}  // namespace

struct QtRunLoop::Entry {
  std::unique_ptr<QTimer> timer;
  double waitLeft = 0;  // seconds still to wait after the timer's present wait
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  // Stays 0 for timers and watches, which no arriving signal matches.
  int signo = 0;
  Task task;

  // Qt waits at most INT_MAX milliseconds at once (24.8 days); a longer wait is armed again for the
  // rest.
  void wait(double seconds) {
    const double longest = std::numeric_limits<int>::max() / 1000.0;
    const double slice = std::min(std::max(seconds, 0.0), longest);
    // For thirty days, 2592000 s, the first slice is 2147483.647 s and 444516.353 s are left for
    // the next. A negative delay counts as 0.
    waitLeft = std::max(seconds, 0.0) - slice;
    timer->start(int(slice * 1000));
  }
};

QtRunLoop::QtRunLoop() : context_(std::make_unique<QObject>()) {}

// Timers and notifiers go first, while context_, the receiver of their connections, still exists.
QtRunLoop::~QtRunLoop() {
  entries_.clear();
  signalReader_.reset();
}

base::Clock& QtRunLoop::clock() { return base::systemClock(); }

// Queued even when called on the loop's own thread, so a task does not run inside `post`.
void QtRunLoop::post(Task task) { QMetaObject::invokeMethod(context_.get(), std::move(task), Qt::QueuedConnection); }

base::RunLoop::Id QtRunLoop::addTimer(double delay, Task task, double interval) {
  const Id id = next_++;
  auto entry = std::make_shared<Entry>();
  entry->timer = std::make_unique<QTimer>();
  entry->timer->setTimerType(Qt::PreciseTimer);
  entry->timer->setSingleShot(true);
  entry->task = std::move(task);
  // The entry owns the timer and the timer's connection owns the lambda; a strong pointer in there
  // would keep the entry alive in a circle.
  std::weak_ptr<Entry> weak = entry;
  QObject::connect(entry->timer.get(), &QTimer::timeout, context_.get(), [this, id, weak, interval] {
    auto e = weak.lock();
    if (!e) return;
    if (e->waitLeft > 0) return e->wait(e->waitLeft);
    if (interval > 0) {
      // Armed again before the task runs, so the task can cancel its own timer, and its running
      // time is not added to the interval.
      e->wait(interval);
    } else {
      // A one-shot's id is gone before its task runs; cancelling it from there does nothing.
      entries_.erase(id);
    }
    auto run = e->task;
    run();
  });
  entry->wait(delay);
  entries_[id] = std::move(entry);
  return id;
}

base::RunLoop::Id QtRunLoop::watch(int fd, unsigned events, std::function<void(unsigned)> handler) {
  const Id id = next_++;
  auto entry = std::make_shared<Entry>();
  auto fire = [handler, fd, events] {
    // The notifiers share this call and poll afresh, so hang-ups and errors are reported even when
    // only `readable` was asked for. If an earlier handler already used up the event, nothing is
    // left and the handler is not called.
    const unsigned seen = eventsNow(fd) & (events | hangup | error);
    if (seen) handler(seen);
  };
  if (events & readable) entry->notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
  if (events & writable) entry->notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write));
  entry->notifiers.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Exception));
  for (auto& notifier : entry->notifiers)
    QObject::connect(notifier.get(), &QSocketNotifier::activated, context_.get(), fire);
  entries_[id] = std::move(entry);
  return id;
}

base::RunLoop::Id QtRunLoop::onSignal(int signo, Task handler) {
  openSignalPipe();
  const Id id = next_++;
  auto entry = std::make_shared<Entry>();
  entry->signo = signo;
  entry->task = std::move(handler);
  // One reader of the pipe serves every signal handler of this loop.
  if (!signalReader_) {
    signalReader_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(signalReader_.get(), &QSocketNotifier::activated, context_.get(), [this] {
      unsigned char byte = 0;
      std::vector<int> arrived;
      while (::read(signalPipe[0], &byte, 1) == 1) arrived.push_back(byte);
      for (int signo : arrived) {
        // Copied out first, since a handler may add or cancel entries while it runs and so change
        // the map being walked.
        std::vector<Task> handlers;
        for (auto& [id, e] : entries_)
          if (e->signo == signo) handlers.push_back(e->task);
        for (auto& run : handlers) run();
      }
    });
  }
  struct sigaction action {};
  action.sa_handler = onSignalNumber;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // A signal that cannot be caught, such as SIGKILL, throws here, before the entry is stored.
  if (sigaction(signo, &action, nullptr) != 0) throw std::system_error(errno, std::generic_category(), "sigaction");
  entries_[id] = std::move(entry);
  return id;
}

void QtRunLoop::cancel(Id id) {
  auto found = entries_.find(id);
  if (found == entries_.end()) return;
  auto entry = std::move(found->second);
  entries_.erase(found);
  // A watch or timer may cancel itself from its own handler: it is destroyed after that returns.
  if (entry->timer) entry->timer->stop();
  // Silenced at once, because the entry lives on until the queued call below has run.
  for (auto& notifier : entry->notifiers) notifier->setEnabled(false);
  QMetaObject::invokeMethod(
      context_.get(), [entry] {}, Qt::QueuedConnection);
}

void QtRunLoop::runFor(double seconds) {
  QEventLoop loop;
  // Quits the local loop after the given time; with 0 it still makes a pass through the events.
  QTimer::singleShot(int(std::max(seconds, 0.0) * 1000), &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace valtric::companion::qt
