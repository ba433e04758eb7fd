// The CoreDevice feature invocation: one request dictionary naming a feature,
// one reply holding its output or an error.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/read_write.hpp"
#include "crypto/random.hpp"
#include "plist/value.hpp"
#include "xpc/format.hpp"
#include "xpc/remote_xpc_client.hpp"

namespace pelorus::services::core_device {

inline constexpr std::string_view kCoreDeviceVersion = "629.3";

// Serves one request at a time: requests and replies are matched only by order.
class CoreDeviceServiceClient {
 public:
  // Builds the RemoteXPC client on the stream and runs its opening sequence.
  static asio::awaitable<CoreDeviceServiceClient> create(ReadWritePtr stream,
                                                         crypto::RandomSource& random = crypto::system_random());

  CoreDeviceServiceClient(CoreDeviceServiceClient&&) noexcept = default;
  CoreDeviceServiceClient& operator=(CoreDeviceServiceClient&&) noexcept = default;

  asio::awaitable<plist::Value> invoke(std::string feature, std::optional<xpc::XPCDictionary> input);
  // `input` must be a dictionary.
  asio::awaitable<plist::Value> invoke_with_plist(std::string feature, const plist::Value& input);
  asio::awaitable<plist::Value> invoke_with_plist_action(std::string feature, std::string action,
                                                         const plist::Value& input);
  asio::awaitable<plist::Value> invoke_inner(std::optional<std::string> feature,
                                             std::optional<xpc::XPCDictionary> input,
                                             std::optional<std::string> action);

  xpc::RemoteXpcClient& remote_xpc() { return client_; }

 private:
  CoreDeviceServiceClient(xpc::RemoteXpcClient client, crypto::RandomSource& random)
      : client_(std::move(client)), random_(&random) {}

  xpc::RemoteXpcClient client_;
  crypto::RandomSource* random_;
};

// {"originalComponentsCount", "components", "stringValue"} of a dotted version text.
xpc::XPCDictionary create_xpc_version_from_string(std::string_view text);

// The invocation request, keys in their wire order.
xpc::XPCDictionary invocation_request(const std::optional<std::string>& feature,
                                      std::optional<xpc::XPCDictionary> input, const std::optional<std::string>& action,
                                      const Uuid& device_id, const Uuid& invocation_id);

// The output of a reply, or the CoreDevice error it reports.
plist::Value interpret_reply(plist::Value reply);

}  // namespace pelorus::services::core_device
