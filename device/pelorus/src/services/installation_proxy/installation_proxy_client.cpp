#include "services/installation_proxy/installation_proxy_client.hpp"

#include "core/pelorus_error.hpp"
#include "rsd/rsd_service.hpp"
#include "services/installation_proxy/installation_proxy_error.hpp"

namespace pelorus::services::installation_proxy {

asio::awaitable<InstallationProxyClient> InstallationProxyClient::from_stream(ReadWritePtr stream) {
  co_return InstallationProxyClient(co_await rsd::open_rsd_shim(std::move(stream)));
}

asio::awaitable<void> InstallationProxyClient::send_install_request(std::string_view command, std::string staged_path,
                                                                    std::optional<plist::Value> options) {
  plist::Dictionary request;
  request.insert("Command", std::string(command));
  const plist::Dictionary* given = options ? options->as_dictionary() : nullptr;
  request.insert("ClientOptions", given ? *given : plist::Dictionary());
  request.insert("PackagePath", std::move(staged_path));
  co_await connection_.send_plist(request);
}

asio::awaitable<void> InstallationProxyClient::install_with_callback(std::string staged_path,
                                                                     std::optional<plist::Value> options,
                                                                     ProgressCallback callback) {
  co_await send_install_request("Install", std::move(staged_path), std::move(options));
  co_await watch_completion(std::move(callback));
}

asio::awaitable<void> InstallationProxyClient::watch_completion(ProgressCallback callback) {
  for (;;) {
    const plist::Dictionary message = co_await connection_.read_plist();
    if (const auto* description = message.get_string("ErrorDescription")) throw operation_failed(*description);
    if (const plist::Value* percent = message.get("PercentComplete")) {
      if (const auto* number = percent->as_integer(); number && number->as_unsigned() && callback)
        co_await callback(*number->as_unsigned());
    }
    if (const auto* status = message.get_string("Status"); status && *status == "Complete") co_return;
  }
}

asio::awaitable<plist::Dictionary> InstallationProxyClient::get_apps(
    std::optional<std::string> application_type, std::optional<std::vector<std::string>> bundle_ids) {
  plist::Dictionary options;
  options.insert("ApplicationType", application_type ? std::move(*application_type) : std::string("Any"));
  if (bundle_ids) {
    plist::Array ids;
    for (auto& id : *bundle_ids) ids.emplace_back(std::move(id));
    options.insert("BundleIDs", std::move(ids));
  }
  plist::Dictionary request;
  request.insert("Command", "Lookup");
  request.insert("ClientOptions", std::move(options));
  co_await connection_.send_plist(request);
  const plist::Dictionary reply = co_await connection_.read_plist();
  const plist::Dictionary* result = reply.get_dictionary("LookupResult");
  if (!result) throw PelorusError::unexpected_response("missing LookupResult dictionary in response");
  co_return *result;
}

}  // namespace pelorus::services::installation_proxy
