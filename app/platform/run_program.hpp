// Running another program and waiting for its status.
#pragma once

#include <string>
#include <vector>

namespace valtric::platform {

// Runs the program at `path` with `arguments` (not including the program
// itself), with standard input, output and error on the null device, a clean
// signal mask and default signal dispositions, and waits for it. Gives its
// exit status (128 + the signal number when a signal ended it); throws
// std::system_error when it cannot be started.
int runProgram(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace valtric::platform
