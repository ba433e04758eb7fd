#include "apps/install_body.hpp"

#include <filesystem>

#include "apps/app_frame.hpp"
#include "apps/file_path.hpp"
#include "apps/install_estimates.hpp"
#include "core/pelorus_error.hpp"
#include "core/utf8.hpp"
#include "frame/operation_failure.hpp"
#include "frame/service_ports.hpp"
#include "frame/time_limit.hpp"
#include "services/afc/afc_client.hpp"
#include "services/app_service/app_service.hpp"
#include "services/installation_proxy/installation_proxy_client.hpp"
#include "services/installation_proxy/package_install.hpp"

namespace brindle_device::apps {

using namespace frame;

namespace {

namespace fs = std::filesystem;
using pelorus::PelorusError;
using pelorus::provider::RsdProvider;
using pelorus::rsd::RsdHandshake;
using pelorus::services::afc::AfcClient;
using pelorus::services::app_service::AppServiceClient;
using pelorus::services::installation_proxy::InstallationProxyClient;

constexpr const char* kApplicationType = "User";
constexpr std::uint32_t kKill = 9;

std::string without_trailing_slashes(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// No "." or ".." among the path's parts: it lies where it says.
bool plain(std::string_view path) {
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, end - at);
    if (part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

asio::awaitable<void> earlier_upload_removed(RsdProvider& ports, const RsdHandshake& services, std::string staged) {
  try {
    AfcClient afc = co_await services.connect<AfcClient>(ports);
    co_await afc.remove_all(staged);
  } catch (const PelorusError&) {
  }
}

// The app's folder on the phone, as its installation service knows it.
asio::awaitable<std::optional<std::string>> app_folder(RsdProvider& ports, const RsdHandshake& services,
                                                       const std::string& bundle) {
  InstallationProxyClient proxy = co_await services.connect<InstallationProxyClient>(ports);
  std::vector<std::string> bundles;
  bundles.push_back(bundle);
  const pelorus::plist::Dictionary apps = co_await proxy.get_apps(std::string(kApplicationType), std::move(bundles));
  const pelorus::plist::Dictionary* app = apps.get_dictionary(bundle);
  const std::string* path = app ? app->get_string("Path") : nullptr;
  if (!path) co_return std::nullopt;
  co_return *path;
}

asio::awaitable<void> app_processes_killed(RsdProvider& ports, const RsdHandshake& services, std::string bundle) {
  try {
    const std::optional<std::string> folder = co_await app_folder(ports, services, bundle);
    if (!folder) co_return;
    AppServiceClient apps = co_await services.connect<AppServiceClient>(ports);
    const auto processes = co_await apps.list_processes();
    for (const std::uint32_t pid : processes_under(processes, *folder)) {
      try {
        co_await apps.send_signal(pid, kKill);
      } catch (const PelorusError&) {
      }
    }
  } catch (const PelorusError&) {
  }
}

}  // namespace

std::optional<std::string> earlier_upload(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return std::nullopt;
  const std::string trimmed = without_trailing_slashes(path);
  const std::string name = trimmed == "/" ? trimmed : fs::path(trimmed).filename().string();
  if (name.empty() || name == "/" || name == "." || name == "..")
    throw OperationFailure("install: " + path + " ends in \"" + name + "\", which names no folder to upload");
  if (!pelorus::valid_utf8(name)) return std::nullopt;
  return std::string(pelorus::services::installation_proxy::kPublicStaging) + "/" + name;
}

std::vector<std::uint32_t> processes_under(const std::vector<pelorus::services::app_service::ProcessToken>& processes,
                                           const std::string& app_path) {
  std::string prefix = app_path;
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  if (prefix.empty()) return {};
  prefix += '/';
  std::vector<std::uint32_t> under;
  for (const auto& process : processes) {
    if (!process.executable_url) continue;
    const std::optional<std::string> path = file_path(process.executable_url->relative);
    if (path && path->starts_with(prefix) && plain(*path)) under.push_back(process.process_identifier);
  }
  return under;
}

asio::awaitable<std::string> installed(RsdProvider& ports, const RsdHandshake& services, std::string path,
                                       std::optional<std::string> staged, std::optional<std::string> bundle) {
  if (staged) co_await earlier_upload_removed(ports, services, *staged);
  if (bundle) co_await within(app_times().stop_processes, app_processes_killed(ports, services, *bundle));
  try {
    co_await pelorus::services::installation_proxy::install_package_with_callback_rsd(
        path, ports, services, std::nullopt, [](std::uint64_t) -> asio::awaitable<void> { co_return; });
  } catch (const PelorusError& e) {
    throw OperationFailure("install: " + e.debug());
  }
  co_return std::string();
}

asio::awaitable<std::string> install(Operation& op, std::string path, std::optional<std::string> bundle) {
  std::optional<std::string> staged = earlier_upload(path);
  const std::unique_ptr<RsdProvider> ports = service_ports()(op.link);
  const std::chrono::milliseconds limit = install_limit(package_size(path));
  co_return co_await app_operation(
      op, limit, installed(*ports, op.link.services, std::move(path), std::move(staged), std::move(bundle)));
}

}  // namespace brindle_device::apps
