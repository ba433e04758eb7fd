// The whole road as real processes: a stand-in desktop server of its own in a
// fresh runtime folder, home and data folder, and the built program run
// against it.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "tests/support/cli/child_process.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric::testing {

// The stand-in desktop server below VALTRIC_BINARY_DIR (or the build folder
// holding the test program).
inline std::filesystem::path standInServer() {
  // Candidates in order of preference: the first root that holds the server wins, so
  // VALTRIC_BINARY_DIR overrides the build folder the test runs from.
  std::vector<std::filesystem::path> roots;
  if (const char* dir = std::getenv("VALTRIC_BINARY_DIR")) roots.emplace_back(dir);
  // Goes upwards from the test program's folder, nearest first, and stops before the filesystem
  // root: /b/tests/t yields /b/tests, then /b.
  for (auto p = std::filesystem::read_symlink("/proc/self/exe").parent_path(); p != p.root_path(); p = p.parent_path())
    roots.push_back(p);
  for (const auto& root : roots) {
    auto candidate = root / "tools" / "valtric-desktop";
    if (std::filesystem::exists(candidate)) return candidate;
  }
  throw std::runtime_error("valtric-desktop is not built");
}

struct RoadResult {
  // Stays -1 when run() gets no exit status from the wait.
  int status = -1;
  std::string out;
  std::string err;
};

class StandInRoad {
 public:
  // Starts a server with `serverArgs`; none when `serve` is false.
  explicit StandInRoad(std::vector<std::string> serverArgs = {}, bool serve = true)
      : root_(std::filesystem::canonical(folder_.path())) {
    // These must exist before the server starts, since env() hands their paths to it.
    for (const char* name : {"run", "home", "data", "cache"}) std::filesystem::create_directory(root_ / name);
    ::chmod((root_ / "run").c_str(), 0700);
    if (serve) startServer(std::move(serverArgs));
  }

  ~StandInRoad() { stopServer(); }

  // Returns once the socket path exists, so a program started afterwards finds it; throws if that
  // takes more than five seconds.
  void startServer(std::vector<std::string> args) {
    server_ = std::make_unique<ChildProcess>(standInServer(), args, env());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(socket())) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the stand-in desktop did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Does nothing without a server, so a test may stop it early and the destructor can still call
  // this.
  void stopServer() {
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->wait(std::chrono::seconds(5));
    server_.reset();
  }

  // Server and program get the same values, and the shared XDG_RUNTIME_DIR is what lets them meet
  // at socket().
  ChildProcess::Environment env() const {
    return {{"XDG_RUNTIME_DIR", (root_ / "run").string()},
            {"HOME", (root_ / "home").string()},
            {"XDG_DATA_HOME", (root_ / "data").string()},
            {"XDG_CACHE_HOME", (root_ / "cache").string()},
            {"TMPDIR", root_.string()},
            {"VAL_TIMEOUT", std::nullopt},
            {"TERM", "dumb"}};
  }

  // Does not wait: the caller owns the running child and can act while it runs.
  std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args,
                                      std::optional<std::string> input = std::nullopt) const {
    return std::make_unique<ChildProcess>(builtBinary(), args, env(), std::move(input));
  }

  RoadResult run(const std::vector<std::string>& args, std::optional<std::string> input = std::nullopt) const {
    auto child = start(args, std::move(input));
    // Waits at most nine seconds; output is collected only afterwards.
    auto status = child->wait(std::chrono::seconds(9));
    return RoadResult{status.value_or(-1), child->out(), child->err()};
  }

  std::filesystem::path socket() const { return root_ / "run" / "valtric-desktop.sock"; }
  const std::filesystem::path& root() const { return root_; }

 private:
  TemporaryFolder folder_;
  // Declared after `folder_`, because its initializer reads that folder's path.
  std::filesystem::path root_;
  // Declared last, so it is destroyed before the folder its process uses.
  std::unique_ptr<ChildProcess> server_;
};

}  // namespace valtric::testing
