/*
 * Runs launch and activation as one path: both go through started, which derives the ports and the
 * time limit, and then through app_started under app_operation. The Start value is what tells them
 * apart, choosing the limit and whether a running copy is ended.
 */
#include "apps/app_start.hpp"

#include <optional>

#include "apps/app_frame.hpp"
#include "core/pelorus_error.hpp"
#include "frame/operation_failure.hpp"
#include "frame/service_ports.hpp"
#include "services/app_service/app_service.hpp"

namespace brindle_device::apps {

using namespace frame;

using pelorus::PelorusError;
using pelorus::services::app_service::AppServiceClient;
using pelorus::services::app_service::LaunchOptions;
using pelorus::services::app_service::LaunchResponse;

namespace {

asio::awaitable<std::string> started(Operation& op, std::string bundle, Start start) {
  // Must live until the co_await below finishes, because app_started takes the provider by
  // reference.
  const std::unique_ptr<pelorus::provider::RsdProvider> ports = service_ports()(op.link);
  // Read anew for each operation, so a changed app_times applies from the next start on.
  const std::chrono::milliseconds limit = start == Start::Launch ? app_times().launch : app_times().activate;
  co_return co_await app_operation(op, limit, app_started(*ports, op.link.services, std::move(bundle), start));
}

}  // namespace

asio::awaitable<std::string> app_started(pelorus::provider::RsdProvider& ports,
                                         const pelorus::rsd::RsdHandshake& services, std::string bundle, Start start) {
  // Empty until the connection succeeds. It stands outside the try block so that a failed
  // connection and a failed request get different labels.
  std::optional<AppServiceClient> client;
  try {
    AppServiceClient connected = co_await services.connect<AppServiceClient>(ports);
    client.emplace(std::move(connected));
  } catch (const PelorusError& e) {
    throw OperationFailure("app service: " + e.debug());
  }
  LaunchOptions options;
  // The only option set here; an activation passes false and the others keep their library
  // defaults.
  options.terminate_existing = start == Start::Launch;
  std::uint32_t pid = 0;
  try {
    const LaunchResponse launched = co_await client->launch_application(std::move(bundle), std::move(options));
    pid = launched.process_identifier;
  } catch (const PelorusError& e) {
    // The label is "launch: " for an activation too, as both kinds send the same request.
    throw OperationFailure("launch: " + e.debug());
  }
  co_return ",\"pid\":" + std::to_string(pid);
}

asio::awaitable<std::string> launch(Operation& op, std::string bundle) {
  co_return co_await started(op, std::move(bundle), Start::Launch);
}

asio::awaitable<std::string> activate(Operation& op, std::string bundle) {
  co_return co_await started(op, std::move(bundle), Start::Activate);
}

}  // namespace brindle_device::apps
