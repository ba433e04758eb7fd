/*
 * Fills the table through which launches, activations, installations and package checks run. Each
 * device entry derives service ports from the operation's link, picks a time limit and hands its
 * body to app_operation; the check entry touches no device.
 */
#include "app_operations.hpp"

#include "app_frame.hpp"
#include "app_start.hpp"
#include "install_body.hpp"
#include "service_ports.hpp"

namespace brindle_device {
namespace {

asio::awaitable<std::string> start(Operation& op, std::string bundle, Start kind) {
  // Kept in this coroutine's frame because app_started holds only a reference to the provider
  // while it runs.
  const std::unique_ptr<pelorus::provider::RsdProvider> ports = service_ports()(op.link);
  const std::chrono::milliseconds limit = kind == Start::Launch ? app_times().launch : app_times().activate;
  co_return co_await app_operation(op, limit, app_started(*ports, op.link.services, std::move(bundle), kind));
}

asio::awaitable<std::string> install(Operation& op, std::string path, std::optional<std::string> bundle) {
  // A folder that would clear the wrong place is refused before anything reaches the device.
  std::optional<std::string> staged = earlier_upload(path);
  const std::unique_ptr<pelorus::provider::RsdProvider> ports = service_ports()(op.link);
  // Has to be worked out before the next statement moves path away.
  const std::chrono::milliseconds limit = install_limit(package_size(path));
  co_return co_await app_operation(
      op, limit, installed(*ports, op.link.services, std::move(path), std::move(staged), std::move(bundle)));
}

}  // namespace

AppOperations& app_operations() {
  // One table for the whole process, built on first use. The lambdas copy their referenced strings
  // into coroutine parameters, so an awaitable doesn't depend on the caller's strings.
  static AppOperations operations{
      [](Operation& op, const std::string& bundle) { return start(op, bundle, Start::Launch); },
      [](Operation& op, const std::string& bundle) { return start(op, bundle, Start::Activate); },
      [](Operation& op, const std::string& path, const std::optional<std::string>& bundle) {
        return install(op, path, bundle);
      },
      package_checked,
  };
  return operations;
}

}  // namespace brindle_device
