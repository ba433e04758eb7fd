// Runs a Python 3 script of a test and gives what it printed, for checks against Python's own
// libraries (hashlib, json, plistlib, http.client).
#pragma once

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace valtric::phone::testing {

struct PythonRun {
  int status = -1;
  std::string out;
};

// Runs `script` with `arguments` under /usr/bin/python3; standard error is kept with the output.
inline PythonRun python(const std::string& script, const std::vector<std::string>& arguments = {}) {
  char pattern[] = "/tmp/valtric-python-XXXXXX";
  int fd = ::mkstemp(pattern);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  std::ofstream(pattern) << script;
  std::string command = "/usr/bin/python3 '" + std::string(pattern) + "'";
  for (const auto& a : arguments) {
    command += " '";
    for (char c : a) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "'";
  }
  command += " 2>&1";
  PythonRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
  int raw = ::pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::filesystem::remove(pattern);
  return run;
}

}  // namespace valtric::phone::testing
