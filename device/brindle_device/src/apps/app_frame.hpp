// The frame that launch, activation and installation share: the idle display stream ended first,
// the kind's time limit, and the members of the success reply.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "apps/install_estimates.hpp"
#include "frame/call_frame.hpp"

namespace brindle_device::apps {

// The time limits of the app operations; tests shorten them.
struct AppTimes {
  std::chrono::milliseconds launch{300'000};
  std::chrono::milliseconds activate{8'000};
  std::chrono::milliseconds install_base{kInstallBase};
  std::chrono::milliseconds install_per_mib{kInstallPerMiB};
  // Stopping the running app before an installation.
  std::chrono::milliseconds stop_processes{10'000};
};
AppTimes& app_times();

// The installation's limit for a package of `size` bytes.
std::chrono::milliseconds install_limit(std::uint64_t size);

// Ends the idle display stream, then runs `body` under `limit`: its members, or OperationFailure "timed
// out" once the limit passes (the body is then abandoned with its connections).
asio::awaitable<std::string> app_operation(frame::Operation& op, std::chrono::milliseconds limit,
                                           asio::awaitable<std::string> body);

}  // namespace brindle_device::apps
