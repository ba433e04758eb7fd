// The phone's services of apps and files behind its RSD directory: the app service, and beside it
// the pasteboard, the accessibility audit service, AFC and package installation. They share the
// phone's screen and its folder (the media area in "Media", installed apps in "Applications");
// each connection is served alone on the phone's executor.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/read_write.hpp"
#include "tools/phone/apps/accessibility_service.hpp"
#include "tools/phone/apps/app_service.hpp"
#include "tools/phone/apps/file_service.hpp"
#include "tools/phone/apps/installation_service.hpp"
#include "tools/phone/apps/pasteboard_service.hpp"
#include "tools/phone/screen/phone_screen.hpp"
#include "xpc/format.hpp"

namespace tools::phone::apps {

// One service as the RSD directory names it, and what serves a connection to it.
struct ServedService {
  std::string name;
  std::uint16_t port = 0;
  std::string entitlement;
  // The "Properties" of its directory entry.
  std::optional<pelorus::xpc::XPCDictionary> properties;
  std::function<asio::awaitable<void>(pelorus::ReadWritePtr)> serve;
};

class PhoneApps {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::uint16_t kAppServicePort = 49301;
  static constexpr std::uint16_t kPasteboardPort = 49302;
  static constexpr std::uint16_t kAccessibilityPort = 49303;
  static constexpr std::uint16_t kFilePort = 49304;
  static constexpr std::uint16_t kInstallationPort = 49305;

  PhoneApps(std::shared_ptr<screen::PhoneScreen> screen, std::filesystem::path folder, Log log);

  std::vector<ServedService> services();
  const std::shared_ptr<screen::PhoneScreen>& screen() const { return screen_; }
  AppService& appService() { return *apps_; }
  PasteboardService& pasteboard() { return *pasteboard_; }
  InstallationService& installation() { return *installation_; }
  const MediaFolder& media() const { return *media_; }

 private:
  std::shared_ptr<screen::PhoneScreen> screen_;
  std::filesystem::path folder_;
  Log log_;
  std::shared_ptr<MediaFolder> media_;
  std::shared_ptr<InstallationService> installation_;
  std::shared_ptr<AppService> apps_;  // asks the installation service what it installed
  std::shared_ptr<PasteboardService> pasteboard_;
  std::shared_ptr<AccessibilityService> accessibility_;
  std::shared_ptr<FileService> files_;
};

}  // namespace tools::phone::apps
