// The device's installation service: install requests, their progress, and app look-ups.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connection/pelorus.hpp"
#include "core/read_write.hpp"
#include "plist/value.hpp"

namespace pelorus::services::installation_proxy {

// Called with each PercentComplete; awaited before the next message is read. The caller's
// state travels in what the function captures.
using ProgressCallback = std::function<asio::awaitable<void>(std::uint64_t percent)>;

class InstallationProxyClient {
 public:
  static constexpr std::string_view kRsdServiceName = "com.apple.dirizi.installation_proxy.shim.remote";

  // A client without a connection: every operation fails with NoEstablishedConnection.
  InstallationProxyClient() : connection_(ReadWritePtr(), "") {}
  explicit InstallationProxyClient(Pelorus connection) : connection_(std::move(connection)) {}
  static asio::awaitable<InstallationProxyClient> from_stream(ReadWritePtr stream);

  // "Install" of a staged archive, followed to completion.
  asio::awaitable<void> install_with_callback(std::string staged_path, std::optional<plist::Value> options,
                                              ProgressCallback callback);
  // The same request with another command ("Upgrade" for application folders).
  asio::awaitable<void> send_install_request(std::string_view command, std::string staged_path,
                                             std::optional<plist::Value> options);
  asio::awaitable<void> watch_completion(ProgressCallback callback);
  // Bundle identifier to the app's description.
  asio::awaitable<plist::Dictionary> get_apps(std::optional<std::string> application_type,
                                              std::optional<std::vector<std::string>> bundle_ids);

  Pelorus& connection() { return connection_; }

 private:
  Pelorus connection_;
};

}  // namespace pelorus::services::installation_proxy
