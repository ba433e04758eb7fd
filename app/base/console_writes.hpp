// Writes to the standard streams and to descriptors, whole and unbuffered.
#pragma once

#include <string_view>

namespace valtric::base {

// Writes all of `text` to `fd`, again after an interrupted write. False at
// another error, with `errno` telling it.
bool writeAll(int fd, std::string_view text);

// Writes `text` to standard error at once, unbuffered.
void stderrWrite(std::string_view text);

// Opens the null device on standard streams that are closed, so that no file
// the run opens takes their place; standard output stays unwritable then.
void holdStandardStreams();

// Writes `text` to standard output in one write; a write that fails (a closed
// output, a broken pipe, a full disk) throws "Unable to write the result.".
void stdoutWrite(std::string_view text);

// Prints `line` and a line break on standard output, as `stdoutWrite` does.
void printLine(std::string_view line);

}  // namespace valtric::base
