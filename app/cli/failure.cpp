/*
 * Builds a failure from a message, a code and an optional kind, filling in a missing kind from the
 * code.
 */
#include "cli/failure.hpp"

#include <utility>

namespace valtric::cli {

// A given kind wins over the code; with none, code 75 yields "busy" and the default 1
// "local_error".
Failure::Failure(std::string message, std::int32_t code, std::optional<std::string> kind)
    : message_(std::move(message)), code_(code), kind_(kind ? std::move(*kind) : defaultKind(code)) {}

std::string Failure::defaultKind(std::int32_t code) {
  switch (code) {
    case 64:
      return "usage";
    case 69:
      return "app_unavailable";
    case 75:
      return "busy";
    case 77:
      return "permission";
    case 130:
      return "cancelled";
    case 2:
      return "unconfirmed";
    case 3:
      return "demo_failed";
    case 4:
      return "blocked";
    default:
      return "local_error";
  }
}

}  // namespace valtric::cli
