// Runs the program's entry in-process, in a run environment of its own, capturing its output.
#pragma once

#include <string>
#include <vector>

#include "entry/entry.hpp"
#include "tests/support/cli/captured_output.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric::testing {

struct EntryResult {
  int status = 0;
  std::string out;
  std::string err;
};

class EntryHarness : public RunEnvironment {
 public:
  // Runs the entry with `args` and `modes`, capturing its output.
  EntryResult run(std::vector<std::string> args, const entry::Modes& modes = entry::defaultModes()) {
    reset(std::move(args));
    EntryResult result;
    CapturedOutput captured;
    result.status = entry::main(modes);
    result.out = captured.out();
    result.err = captured.err();
    return result;
  }
};

}  // namespace valtric::testing
