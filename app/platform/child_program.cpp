/*
 * Runs a child program with its output on a pipe, optionally feeds it, then gathers its output and
 * exit status. The calls go start, then feed if there is an input pipe, then collect; feed comes
 * before collect because a child that reads its input to the end waits until the write end is
 * closed. collect and signal share the lock and flag in Reaped, so nothing is sent once the child
 * is marked as collected. The destructor kills and collects a child that nobody collected.
 */
#include "platform/child_program.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>

#include <pthread.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn_setup.hpp"

namespace valtric::platform {

namespace {

double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<ChildProgram> ChildProgram::start(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments, bool withInput) {
  int out[2];
  int in[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  if (withInput && ::pipe2(in, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::nullopt;
  }
  // signal addresses the group by the child's pid, so the child has to lead a group of its own.
  platform::SpawnSetup setup(POSIX_SPAWN_SETPGROUP);
  if (withInput) {
    setup.copy(in[0], 0);
  } else {
    setup.toNull(0);
  }
  setup.copy(out[1], 1);
  setup.toNull(2);
  pid_t pid = -1;
  // The child's pipe ends are closed here whether or not the spawn worked. A write end of the
  // output left open in this process would keep collect from ever reading end of file.
  const int rc = setup.spawn(pid, program.string(), arguments);
  ::close(out[1]);
  if (withInput) ::close(in[0]);
  if (rc != 0) {
    ::close(out[0]);
    if (withInput) ::close(in[1]);
    return std::nullopt;
  }
  return ChildProgram(pid, in[1], out[0]);
}

ChildProgram::ChildProgram(pid_t pid, int input, int output)
    : pid_(pid), input_(input), output_(output), reaped_(std::make_unique<Reaped>()) {}

ChildProgram::ChildProgram(ChildProgram&& other) noexcept
    : pid_(other.pid_), input_(other.input_), output_(other.output_), reaped_(std::move(other.reaped_)) {
  // With its pid, descriptors and Reaped gone, the moved-from object's destructor neither kills
  // the child nor closes its pipes.
  other.pid_ = -1;
  other.input_ = other.output_ = -1;
}

ChildProgram::~ChildProgram() {
  closeIfOpen(input_);
  if (reaped_ && pid_ > 0) {
    bool done;
    {
      std::lock_guard lock(reaped_->lock);
      done = reaped_->done;
    }
    if (!done) {
      signal(SIGKILL);
      collect(0);
    }
  }
  closeIfOpen(output_);
}

// A child that has already gone makes the write fail with EPIPE; the SIGPIPE that comes with it is
// held on this thread and taken back, so it cannot end the process.
void ChildProgram::feed(std::string_view input) {
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &before);
  bool broken = false;
  while (input_ >= 0 && !input.empty()) {
    ssize_t n = ::write(input_, input.data(), input.size());
    if (n < 0 && errno == EINTR) continue;
    broken = n < 0 && errno == EPIPE;
    if (n <= 0) break;
    input.remove_prefix(static_cast<std::size_t>(n));
  }
  closeIfOpen(input_);
  if (broken) {
    timespec none{0, 0};
    // The zero timeout takes the pending SIGPIPE without waiting. It must happen before the old
    // mask returns, or the signal would be delivered then.
    sigtimedwait(&pipe, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void ChildProgram::signal(int signo) {
  if (!reaped_) return;
  std::lock_guard lock(reaped_->lock);
  if (!reaped_->done) ::kill(-pid_, signo);
}

ChildProgram::Result ChildProgram::collect(std::size_t bound, std::optional<double> limit) {
  Result result;
  const double deadline = limit ? seconds() + *limit : 0;
  char buffer[4096];
  while (output_ >= 0) {
    int wait = -1;
    if (limit) {
      double left = deadline - seconds();
      if (left <= 0) {
        result.endedLate = true;
        signal(SIGKILL);
        break;
      }
      // The added millisecond keeps a short remainder from becoming a zero wait that spins: 0.0004
      // s gives 0 + 1 = 1 ms.
      wait = static_cast<int>(left * 1000) + 1;
    }
    pollfd ready{output_, POLLIN, 0};
    int n = ::poll(&ready, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;
    ssize_t got = ::read(output_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // With a bound of 10, 8 bytes held and 5 read, room is 2: two bytes are kept and cut is set.
    // Later reads find room 0 but go on, so the child does not block on a full pipe.
    std::size_t room = bound - std::min(bound, result.output.size());
    if (static_cast<std::size_t>(got) > room) result.cut = true;
    result.output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  closeIfOpen(output_);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(reaped_->lock);
    reaped_->done = true;
  }
  // A child ended by SIGKILL, signal 9, gives 137.
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return result;
}

std::optional<ChildProgram::Result> runBounded(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments, double limit,
                                               std::size_t bound) {
  auto child = ChildProgram::start(program, arguments, false);
  if (!child) return std::nullopt;
  return child->collect(bound, limit);
}

}  // namespace valtric::platform
