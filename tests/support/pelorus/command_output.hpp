// Runs a shell command for tests (an outside tool: nm, zbarimg, openssl ...).
#pragma once

#include <cstdio>
#include <string>

namespace pelorus::testing {

// What `command` writes to its standard output; empty when it cannot be started.
inline std::string command_output(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace pelorus::testing
