#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace valtric::cli {

// The one failure value of the app side: a complete English message, the exit
// code of the process when it ends the run, and a short kind for scripts.
class Failure {
 public:
  explicit Failure(std::string message, std::int32_t code = 1, std::optional<std::string> kind = std::nullopt);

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

}  // namespace valtric::cli
