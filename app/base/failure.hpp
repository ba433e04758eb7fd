// The app side's one failure value and the exit codes it carries.
#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include <sysexits.h>

namespace valtric::base {

// The exit codes, one per kind of failure; the system's own where it has one.
struct ExitCode {
  static constexpr std::int32_t localError = 1;
  static constexpr std::int32_t unconfirmed = 2;
  static constexpr std::int32_t demoFailed = 3;
  static constexpr std::int32_t blocked = 4;
  static constexpr std::int32_t usage = EX_USAGE;
  static constexpr std::int32_t appUnavailable = EX_UNAVAILABLE;
  static constexpr std::int32_t busy = EX_TEMPFAIL;
  static constexpr std::int32_t permission = EX_NOPERM;
  static constexpr std::int32_t cancelled = 128 + SIGINT;
};

// The one failure value of the app side: a complete English message, the exit
// code of the process when it ends the run, and a short kind for scripts.
class Failure {
 public:
  explicit Failure(std::string message, std::int32_t code = ExitCode::localError,
                   std::optional<std::string> kind = std::nullopt);

  const std::string& message() const noexcept { return message_; }
  std::int32_t code() const noexcept { return code_; }
  const std::string& kind() const noexcept { return kind_; }

  // The kind that belongs to an exit code when none is given.
  static std::string defaultKind(std::int32_t code);

 private:
  std::string message_;
  std::int32_t code_;
  std::string kind_;
};

}  // namespace valtric::base
