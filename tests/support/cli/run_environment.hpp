// One run's environment in-process: a virtual-time main loop, fresh process-wide values, private
// runtime and data folders.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/run_loop.hpp"
#include "base/virtual_run_loop.hpp"
#include "base/waits.hpp"
#include "cli/console.hpp"

namespace valtric::testing {

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A folder of its own under the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "valtric-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// One in-process run environment. The runtime folder (TMPDIR, no
// XDG_RUNTIME_DIR) and the data folders (HOME, XDG_DATA_HOME, XDG_CACHE_HOME)
// point into a private temporary folder, so parallel tests never share a
// task lock or a configuration folder.
class RunEnvironment {
 public:
  RunEnvironment()
      : tmp_("TMPDIR", (folder_.path()).string()),
        xdgRuntime_("XDG_RUNTIME_DIR", std::nullopt),
        home_("HOME", (folder_.path() / "home").string()),
        data_("XDG_DATA_HOME", std::nullopt),
        cache_("XDG_CACHE_HOME", std::nullopt) {
    std::filesystem::create_directories(folder_.path() / "home");
    previous_ = base::useMainLoop(&loop_);
    reset({});
  }

  ~RunEnvironment() {
    base::useMainLoop(previous_);
    cli::resetConsole();
  }

  RunEnvironment(const RunEnvironment&) = delete;
  RunEnvironment& operator=(const RunEnvironment&) = delete;

  base::VirtualRunLoop& loop() { return loop_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  std::filesystem::path home() const { return folder_.path() / "home"; }

  // Fresh process-wide values, as at the start of a process with `args`.
  void reset(std::vector<std::string> args) {
    base::setArguments(std::move(args));
    base::setSubmitted(false);
    base::resetInterrupted();
    cli::resetConsole();
    cli::skillPaths().clear();
  }

 private:
  TemporaryFolder folder_;
  ScopedEnv tmp_, xdgRuntime_, home_, data_, cache_;
  base::VirtualRunLoop loop_;
  base::RunLoop* previous_ = nullptr;
};

}  // namespace valtric::testing
