// Process-wide values of one run: the arguments, the run's marker and whether a task was submitted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace valtric::base {

// Process-wide values of one run, read anywhere on the main thread.

// The process arguments without the program path, computed on first use
// (from `setArguments`, else from the process's own command line).
const std::vector<std::string>& arguments();

// The arguments before the first "--" (all of them when there is none).
std::span<const std::string> preFlags();

// "--json" is among `preFlags`.
bool wantsJSON();

// The run's blocked-answer marker: "BLOCKED-", four upper-case hexadecimal
// digits of a fresh UUID, ":". Empty until `markRun`.
const std::string& blocked();

// Sets `blocked` from a fresh UUID; the entry calls it before anything else.
void markRun();

// Return has been sent to the agent for this run's task.
bool submitted();
void setSubmitted(bool value);

inline constexpr std::string_view version = "1.1.0";

// The help text, printed as is and followed by one line break.
extern const std::string_view help;

// Replaces the process arguments (the entry records argv; tests set their own).
void setArguments(std::vector<std::string> args);
void setArguments(int argc, char** argv);

}  // namespace valtric::base
