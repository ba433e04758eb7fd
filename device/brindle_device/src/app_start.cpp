/*
 * Connects to the app service, sends one launch request for both kinds of start, and turns the
 * answer's process identifier into reply members. Library errors become OperationFailure, labelled
 * by the step they came from.
 */
#include "app_start.hpp"

#include <optional>

#include "core/error.hpp"
#include "operation_failure.hpp"
#include "services/app_service/app_service.hpp"

namespace brindle_device {

using pelorus::PelorusError;
using pelorus::services::app_service::AppServiceClient;
using pelorus::services::app_service::LaunchOptions;
using pelorus::services::app_service::LaunchResponse;

asio::awaitable<std::string> app_started(pelorus::provider::RsdProvider& ports,
                                         const pelorus::rsd::RsdHandshake& services, std::string bundle, Start start) {
  // Declared outside the try block so that the connection outlives it and the request below can
  // have its own failure label.
  std::optional<AppServiceClient> client;
  try {
    AppServiceClient connected = co_await services.connect<AppServiceClient>(ports);
    client.emplace(std::move(connected));
  } catch (const PelorusError& e) {
    throw OperationFailure("app service: " + e.debug());
  }
  LaunchOptions options;
  options.terminate_existing = start == Start::Launch;
  std::uint32_t pid = 0;
  try {
    const LaunchResponse launched = co_await client->launch_application(std::move(bundle), std::move(options));
    pid = launched.process_identifier;
  } catch (const PelorusError& e) {
    throw OperationFailure("launch: " + e.debug());
  }
  // The leading comma lets this text follow an earlier member: pid 77 gives `,"pid":77`.
  co_return ",\"pid\":" + std::to_string(pid);
}

}  // namespace brindle_device
