// The task command line's options, parsed from the arguments, the environment and standard input.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/answer.hpp"

namespace valtric::cli {

// Where the options find what the arguments do not hold.
struct OptionSources {
  // The value of VAL_TIMEOUT, when set.
  std::optional<std::string> timeoutSetting;
  // Reads up to `size` bytes of the task input into `buffer`; 0 at its end.
  // A read error is thrown as is (not a Failure).
  std::function<std::size_t(char* buffer, std::size_t size)> readInput;

  // VAL_TIMEOUT from the environment and the task input from standard input.
  static OptionSources process();
};

// The parsed and validated task command line.
struct Options {
  // Parses `arguments` (without the program path); throws Failure (64) on
  // any usage error. Other parts of the program build Options({"--setup"}).
  explicit Options(const std::vector<std::string>& arguments);
  Options(const std::vector<std::string>& arguments, const OptionSources& sources);

  bool setup = false;       // prepare the agent app ("--setup" or the word "setup")
  bool noLaunch = false;    // never launch the agent app
  bool install = false;     // install or update the skill first (the word "setup")
  bool project = false;     // install the skill into the current project
  bool demo = false;        // run the demonstration task
  bool check = false;       // report readiness without launching anything
  bool panel = false;       // reply window shown from the start
  bool timing = false;      // timed milestone lines on standard error
  bool quiet = false;       // no live status line
  bool json = false;        // results and failures as JSON envelopes
  bool noActivate = false;  // never bring the agent app to the front
  bool keepOpen = false;    // leave the composer open after a title reply
  bool shortcut = false;    // reply window only through the hot key
  bool title = false;       // title channel required
  AnswerFormat format = AnswerFormat::text;
  std::string task;     // normalised to one line; empty for check, setup and demo
  double timeout = 90;  // answer deadline in seconds

  // The title channel is required.
  bool needsTitle() const { return title || noActivate || keepOpen; }
  // The reply window was asked for.
  bool usesWindow() const { return panel || shortcut; }
};

// Throws Failure (64) when "Task: " and `text` exceed 8192 UTF-8 bytes.
void checkTaskLength(std::string_view text);

}  // namespace valtric::cli
