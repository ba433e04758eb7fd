// Progress on standard error, JSON envelopes on standard output, and the final failure report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.hpp"

namespace valtric::cli {

// Progress on standard error and JSON results on standard output.
class Console {
 public:
  Console();  // `start` is `now()`

  double start;
  bool timing = false;                  // a timed milestone line for every stage
  bool interactive = false;             // one redrawn live status line
  std::optional<std::string> mode;      // the reply channel of this run
  std::optional<std::string> fallback;  // why a fallback channel was chosen
  bool drawn = false;                   // a live line is on the screen

  // Erases a drawn live line.
  void erase();
  // Reports a milestone: a timed line with `timing`, else the live line
  // when `interactive` and `live` is given.
  void stage(std::string_view title, std::optional<std::string_view> live = std::nullopt);
  // Writes `text` and a line break to standard error, always.
  void note(std::string_view text);
  // Milliseconds since `start`, truncated.
  std::int64_t ms() const;

  // Writes `object` with the envelope keys as one sorted, compact JSON line
  // to standard output in one write; `validatedJSON` (already minified) is
  // appended last as "data". Throws nlohmann::json::exception when the
  // object cannot be serialised.
  void emit(nlohmann::json object, std::optional<std::string_view> validatedJSON = std::nullopt);
};

// The console of the process, made on first use.
Console& console();

// Drops the process console, so the next use makes a fresh one.
void resetConsole();

// The installed skill folders reported as "skill_paths"; the skill
// installer appends to it.
std::vector<std::string>& skillPaths();

// The final failure report: with `wantsJSON` the JSON error envelope on
// standard output (`guide` as "help"), else "valtric-mac-cli: " and the
// message on standard error. An envelope that cannot be written is reported
// on standard error instead.
void reportFailure(const base::Failure& failure, std::string_view guide);

}  // namespace valtric::cli
