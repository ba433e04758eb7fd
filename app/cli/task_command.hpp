// The task command line: the whole road from the options to the printed answer.
#pragma once

#include <functional>

namespace valtric::cli {

// What the task command line takes from parts of the program linked beside it.
struct TaskHooks {
  // Installs or updates the bundled agent skill (the "setup" word), into the
  // current project with `project`; records the folders in `skillPaths()`.
  // Empty when no installer is linked in: the setup word then fails as an
  // installer failure.
  std::function<void(bool project)> installSkill;
};

// The task command line: one task handed to the agent app and its answer
// printed, or the readiness report. Reads the process arguments; throws
// Failure values to the entry.
void runTaskCommand(const TaskHooks& hooks = {});

}  // namespace valtric::cli
