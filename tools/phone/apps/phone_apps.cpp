// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "tools/phone/apps/phone_apps.hpp"

namespace tools::phone::apps {

namespace {
using pelorus::xpc::XPCDictionary;
using pelorus::xpc::XPCObject;

constexpr const char* kCustomerContent = "com.apple.private.CoreDevice.canInstallCustomerContent";
constexpr const char* kShimEntitlement = "com.apple.mobile.lockdown.remote.trusted";

// Each connection's coroutine holds what serves it, so that nothing it uses goes before it ends.
asio::awaitable<void> servedXpc(pelorus::ReadWritePtr stream, xpc::ServerHandler handler) {
  xpc::RemoteXpcServer connection(std::move(stream));
  co_await connection.serve(std::move(handler));
}

template <class Service>
asio::awaitable<void> served(std::shared_ptr<Service> service, pelorus::ReadWritePtr stream) {
  co_await service->serve(std::move(stream));
}
}  // namespace

PhoneApps::PhoneApps(std::shared_ptr<screen::PhoneScreen> screen, std::filesystem::path folder, Log log)
    : screen_(std::move(screen)),
      folder_(std::move(folder)),
      log_(std::move(log)),
      media_(std::make_shared<MediaFolder>(folder_ / "Media")),
      installation_(std::make_shared<InstallationService>(screen_, media_, folder_ / "Applications", log_)),
      apps_(std::make_shared<AppService>(screen_, log_,
                                         [installation = std::weak_ptr(installation_)](const std::string& bundle) {
                                           const auto service = installation.lock();
                                           return service && service->installed().count(bundle) != 0;
                                         })),
      pasteboard_(std::make_shared<PasteboardService>(log_)),
      accessibility_(std::make_shared<AccessibilityService>(screen_, log_)),
      files_(std::make_shared<FileService>(media_, log_)) {}

std::vector<ServedService> PhoneApps::services() {
  const XPCDictionary remoteXpc{{"UsesRemoteXPC", XPCObject(true)}};
  const XPCDictionary shim{{"UsesRemoteXPC", XPCObject(false)}};
  auto apps = apps_;
  auto pasteboard = pasteboard_;
  return {
      {AppService::kName, kAppServicePort, kCustomerContent, remoteXpc,
       [apps](pelorus::ReadWritePtr stream) { return servedXpc(std::move(stream), apps->handler()); }},
      {PasteboardService::kName, kPasteboardPort, kCustomerContent, remoteXpc,
       [pasteboard](pelorus::ReadWritePtr stream) { return servedXpc(std::move(stream), pasteboard->handler()); }},
      {AccessibilityService::kName, kAccessibilityPort, kShimEntitlement, shim,
       [accessibility = accessibility_](pelorus::ReadWritePtr stream) {
         return served(accessibility, std::move(stream));
       }},
      {FileService::kName, kFilePort, kShimEntitlement, shim,
       [files = files_](pelorus::ReadWritePtr stream) { return served(files, std::move(stream)); }},
      {InstallationService::kName, kInstallationPort, kShimEntitlement, shim,
       [installation = installation_](pelorus::ReadWritePtr stream) {
         return served(installation, std::move(stream));
       }},
  };
}

}  // namespace tools::phone::apps
