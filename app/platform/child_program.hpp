// Programs the app starts and watches: each in a process group of its own, standard error on the null
// device, its output read up to a bound, ended with its whole group when asked.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::platform {

class ChildProgram {
 public:
  struct Result {
    int status = -1;         // exit status, or 128 + the signal that ended it
    std::string output;      // standard output, at most the bound
    bool cut = false;        // more output came than the bound
    bool endedLate = false;  // it was ended because its time ran out
  };

  // Starts `program` with `arguments`; standard input is a pipe when `withInput`, else the null
  // device. None when it cannot be started.
  static std::optional<ChildProgram> start(const std::filesystem::path& program,
                                           const std::vector<std::string>& arguments, bool withInput);
  ChildProgram(ChildProgram&& other) noexcept;
  ChildProgram& operator=(ChildProgram&&) = delete;
  ~ChildProgram();

  pid_t pid() const { return pid_; }

  // Writes `input` to its standard input and closes it; errors are ignored.
  void feed(std::string_view input);

  // Reads standard output to its end (at most `bound` bytes kept; past the bound the rest is
  // drained), waits for it to exit and gives the result. With a `limit` in seconds the group is
  // killed once it passes. Blocks.
  Result collect(std::size_t bound, std::optional<double> limit = std::nullopt);

  // Sends `signo` to its process group while it has not been collected. Safe from any thread.
  void signal(int signo);

 private:
  ChildProgram(pid_t pid, int input, int output);
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  struct Reaped {
    std::mutex lock;
    bool done = false;
  };
  std::unique_ptr<Reaped> reaped_;
};

// Starts, feeds nothing and collects within `limit` seconds: the result, or none when it cannot
// be started.
std::optional<ChildProgram::Result> runBounded(const std::filesystem::path& program,
                                               const std::vector<std::string>& arguments, double limit,
                                               std::size_t bound);

}  // namespace valtric::platform
