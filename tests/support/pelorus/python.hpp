// Runs a short python3 program as an outside reference (plistlib, json, zlib ...).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/bytes.hpp"

namespace pelorus::testing {

// Runs `program` with python3; the bytes of `input` are readable from the file named by
// sys.argv[1]. Gives what the program wrote to sys.stdout.buffer; a non-zero exit throws.
inline Bytes run_python(std::string_view program, ByteView input = {}) {
  char input_path[] = "/tmp/pelorus-python-XXXXXX";
  int fd = mkstemp(input_path);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::write(fd, input.data() + written, input.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  char script_path[] = "/tmp/pelorus-script-XXXXXX";
  int sfd = mkstemp(script_path);
  if (sfd < 0) throw std::runtime_error("mkstemp failed");
  ::close(sfd);
  std::ofstream(script_path) << program;
  std::string command = std::string("python3 ") + script_path + " " + input_path;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("python3 could not be started");
  Bytes out;
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.insert(out.end(), buf, buf + n);
  int status = ::pclose(pipe);
  ::unlink(input_path);
  ::unlink(script_path);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("python3 program failed: " + std::string(program.substr(0, 200)));
  return out;
}

}  // namespace pelorus::testing
