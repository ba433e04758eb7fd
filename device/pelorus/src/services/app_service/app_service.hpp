// The CoreDevice app service: launching apps, listing processes, sending signals.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_write.hpp"
#include "core/uuid.hpp"
#include "plist/value.hpp"
#include "services/app_service/records.hpp"
#include "services/core_device/core_device_service_client.hpp"

namespace pelorus::services::app_service {

struct LaunchOptions {
  std::vector<std::string> arguments;
  bool terminate_existing = false;
  bool start_stopped = false;
  std::optional<plist::Dictionary> environment;
  std::optional<plist::Dictionary> platform_options;
  std::optional<Uuid> standard_io;
};

// The launch input as sent, keys in their wire order.
xpc::XPCDictionary launch_input(std::string_view bundle_identifier, const LaunchOptions& options);

class AppServiceClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.coredevice.appservice";

  static asio::awaitable<AppServiceClient> from_stream(ReadWritePtr stream);
  explicit AppServiceClient(core_device::CoreDeviceServiceClient client) : client_(std::move(client)) {}

  asio::awaitable<LaunchResponse> launch_application(std::string bundle_identifier, LaunchOptions options);
  asio::awaitable<std::vector<ProcessToken>> list_processes();
  asio::awaitable<SignalResponse> send_signal(std::uint32_t process_identifier, std::uint32_t signal);

 private:
  core_device::CoreDeviceServiceClient client_;
};

}  // namespace pelorus::services::app_service
