/*
 * Builds the failure value, taking a given kind as it is and deriving one from the exit code
 * otherwise.
 */
#include "base/failure.hpp"

#include <utility>

namespace valtric::base {

Failure::Failure(std::string message, std::int32_t code, std::optional<std::string> kind)
    : message_(std::move(message)), code_(code), kind_(kind ? std::move(*kind) : defaultKind(code)) {}

std::string Failure::defaultKind(std::int32_t code) {
  switch (code) {
    case ExitCode::usage:
      return "usage";
    case ExitCode::appUnavailable:
      return "app_unavailable";
    case ExitCode::busy:
      return "busy";
    case ExitCode::permission:
      return "permission";
    case ExitCode::cancelled:
      return "cancelled";
    case ExitCode::unconfirmed:
      return "unconfirmed";
    case ExitCode::demoFailed:
      return "demo_failed";
    case ExitCode::blocked:
      return "blocked";
    // Codes without a kind of their own, localError among them, share this one, so code 5 gives
    // "local_error" too.
    default:
      return "local_error";
  }
}

}  // namespace valtric::base
