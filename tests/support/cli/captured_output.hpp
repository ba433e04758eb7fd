// Captures what the process writes to standard output and standard error
// (at the descriptor level, so stdio and raw writes alike) while alive.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace valtric::testing {

class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      int target = i + 1;
      files_[i] = memfd_create(i == 0 ? "captured-stdout" : "captured-stderr", MFD_CLOEXEC);
      saved_[i] = dup(target);
      if (files_[i] < 0 || saved_[i] < 0 || dup2(files_[i], target) < 0) {
        throw std::runtime_error("cannot capture the standard streams");
      }
    }
  }

  ~CapturedOutput() { stop(); }

  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Restores the streams; what was written stays readable.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      dup2(saved_[i], i + 1);
      close(saved_[i]);
      text_[i] = readAll(files_[i]);
      close(files_[i]);
    }
  }

  std::string out() {
    stop();
    return text_[0];
  }
  std::string err() {
    stop();
    return text_[1];
  }

 private:
  static std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      ssize_t n = pread(fd, buffer, sizeof buffer, offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return text;
  }

  int files_[2] = {-1, -1};
  int saved_[2] = {-1, -1};
  std::string text_[2];
  bool stopped_ = false;
};

}  // namespace valtric::testing
