// Real child processes for tests: the built program (found through
// VALTRIC_BINARY_DIR, which CTest sets) or the test program itself.
#pragma once

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace valtric::testing {

// The built program `name` (e.g. "valtric-mac-cli") below VALTRIC_BINARY_DIR,
// or, without it, below the build folder that holds the running test program.
inline std::filesystem::path builtBinary(const std::string& name = "valtric-mac-cli") {
  std::vector<std::filesystem::path> roots;
  if (const char* dir = std::getenv("VALTRIC_BINARY_DIR")) {
    roots.emplace_back(dir);
  } else {
    for (auto p = std::filesystem::read_symlink("/proc/self/exe").parent_path(); p != p.root_path();
         p = p.parent_path()) {
      roots.push_back(p);
    }
  }
  for (const auto& root : roots) {
    for (const auto& candidate : {root / "app" / name, root / name}) {
      if (std::filesystem::is_regular_file(candidate)) return candidate;
    }
  }
  throw std::runtime_error(name + " is not built");
}

// The running test program, for tests that start a copy of themselves.
inline std::filesystem::path selfBinary() { return std::filesystem::read_symlink("/proc/self/exe"); }

// A child process with its standard output and error read through pipes.
// Environment changes: a value sets the variable, none removes it.
class ChildProcess {
 public:
  using Environment = std::map<std::string, std::optional<std::string>>;
  // Whether the child's standard input closes once `input` is written, or stays open (and the
  // child waits on it) until this is destroyed.
  enum class Input { close, keepOpen };

  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const Environment& changes = {}, std::optional<std::string> input = std::nullopt,
               Input after = Input::close) {
    int out[2], err[2], in[2];
    if (pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) {
      throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGPIPE, SIGUSR1}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      auto eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (auto& [name, value] : changes) {
      if (value) {
        env[name] = *value;
      } else {
        env.erase(name);
      }
    }
    std::vector<std::string> entries;
    for (auto& [name, value] : env) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    int rc = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      close(err[0]);
      throw std::runtime_error("posix_spawn failed");
    }
    if (input) {
      std::string_view rest = *input;
      while (!rest.empty()) {
        ssize_t n = write(in[1], rest.data(), rest.size());
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    if (after == Input::close) {
      close(in[1]);
    } else {
      input_ = in[1];
    }
    fds_[0] = out[0];
    fds_[1] = err[0];
  }

  ~ChildProcess() {
    if (!status_) {
      kill(pid_, SIGKILL);
      wait(std::chrono::seconds(5));
    }
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
    if (input_ >= 0) close(input_);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signo) { kill(pid_, signo); }

  // Reads until standard error holds `text`; false when the child ends or
  // the time runs out first.
  bool waitForErr(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitFor(err_, text, timeout);
  }
  // The same for standard output.
  bool waitForOut(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return waitFor(out_, text, timeout);
  }

  // Waits for the child to end, reading its output; its exit status, or
  // 128 + the signal that ended it; none when the time ran out.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(8)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      bool open = pump(deadline);
      int raw = 0;
      pid_t done = waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        while (pump(deadline)) {
        }
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (!open) usleep(2000);
    }
    return status_;
  }

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  bool waitFor(const std::string& sink, const std::string& text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (sink.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline || !pump(deadline)) {
        return sink.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Reads what is available until the deadline; false once both pipes closed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2];
    nfds_t count = 0;
    std::string* sinks[2];
    int* owners[2];
    for (int i = 0; i < 2; ++i) {
      if (fds_[i] < 0) continue;
      fds[count] = {fds_[i], POLLIN, 0};
      sinks[count] = i == 0 ? &out_ : &err_;
      owners[count] = &fds_[i];
      ++count;
    }
    if (count == 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = poll(fds, count, static_cast<int>(std::clamp<long long>(left.count(), 0, 50)));
    if (ready <= 0) return true;
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*owners[i]);
        *owners[i] = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  int input_ = -1;  // kept open for Input::keepOpen
  std::string out_, err_;
  std::optional<int> status_;
};

}  // namespace valtric::testing
