#include "base/failure.hpp"

#include <utility>

namespace valtric::base {

Failure::Failure(std::string message, std::int32_t code, std::optional<std::string> kind)
    : message_(std::move(message)), code_(code), kind_(kind ? std::move(*kind) : defaultKind(code)) {}

std::string Failure::defaultKind(std::int32_t code) {
  switch (code) {
    case exitCode::usage:
      return "usage";
    case exitCode::appUnavailable:
      return "app_unavailable";
    case exitCode::busy:
      return "busy";
    case exitCode::permission:
      return "permission";
    case exitCode::cancelled:
      return "cancelled";
    case exitCode::unconfirmed:
      return "unconfirmed";
    case exitCode::demoFailed:
      return "demo_failed";
    case exitCode::blocked:
      return "blocked";
    default:
      return "local_error";
  }
}

}  // namespace valtric::base
