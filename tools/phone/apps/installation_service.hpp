// The phone's installation service: looks installed apps up and installs the packages the Mac
// staged in the media folder's "PublicStaging" (an .ipa archive, or an app folder), moving each
// into the phone's own "Applications" folder under its bundle identifier. Requests are read
// strictly; a refused one is answered with the device's "Error" and logged.
#pragma once

#include <asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/read_write.hpp"
#include "plist/value.hpp"
#include "tools/phone/apps/media_folder.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::apps {

class InstallationService {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr const char* kName = "com.apple.dirizi.installation_proxy.shim.remote";

  InstallationService(std::shared_ptr<screen::PhoneScreen> screen, std::shared_ptr<MediaFolder> media,
                      std::filesystem::path applications, Log log);

  asio::awaitable<void> serve(pelorus::ReadWritePtr stream);

  struct Installed {
    std::string name;
    std::filesystem::path path;
  };
  // The apps installed by bundle identifier.
  const std::map<std::string, Installed>& installed() const { return installed_; }

 private:
  pelorus::plist::Dictionary lookup(const pelorus::plist::Dictionary& request);
  // Installs the package, gives the bundle identifier.
  std::string install(const pelorus::plist::Dictionary& request);
  std::string installArchive(const std::string& staged, const std::string& bundle);
  std::string installFolder(const std::string& staged);
  void keep(const std::string& staged, const std::string& bundle, const std::string& name, const char* extension);

  std::shared_ptr<screen::PhoneScreen> screen_;
  std::shared_ptr<MediaFolder> media_;
  std::filesystem::path applications_;
  Log log_;
  std::map<std::string, Installed> installed_;
};

}  // namespace tools::phone::apps
