// The phone's CoreDevice app service: the apps its home screen shows, launched and activated by
// bundle identifier (the app comes to the front of the screen), its running processes listed and
// signalled. An app installed later is not run: its launch is refused as such. Every request is
// read strictly; a refusal is answered with an error and logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/phone/screen/phone_screen.hpp"
#include "tools/phone/xpc/remote_xpc_server.hpp"

namespace tools::phone::apps {

class AppService : public std::enable_shared_from_this<AppService> {
 public:
  using Log = std::function<void(const std::string&)>;
  // Whether an app of that bundle identifier was installed on the phone.
  using Installed = std::function<bool(const std::string&)>;
  static constexpr const char* kName = "com.apple.coredevice.appservice";

  AppService(std::shared_ptr<screen::PhoneScreen> screen, Log log, Installed installed = nullptr);

  // A handler for one connection (all connections share the processes); it keeps the service.
  xpc::ServerHandler handler();

  // Where an app of the phone lives, and its executable's URL.
  static std::string bundlePath(const screen::KnownApp& app);
  static std::string executableUrl(const screen::KnownApp& app);

  // The inputs of the three features, read strictly (refused by field otherwise).
  struct Launch {
    std::string bundleIdentifier;
    bool terminateExisting = false;
  };
  struct Signal {
    std::uint32_t pid = 0;
    std::uint32_t number = 0;
  };
  static Launch checkedLaunch(const pelorus::xpc::XPCDictionary& input);
  static void checkedList(const pelorus::xpc::XPCDictionary& input);
  static Signal checkedSignal(const pelorus::xpc::XPCDictionary& input);

  struct Process {
    std::uint32_t pid = 0;
    std::string bundleIdentifier;
  };
  const std::vector<Process>& processes() const { return processes_; }

 private:
  pelorus::xpc::XPCObject launch(const pelorus::xpc::XPCDictionary& input);
  pelorus::xpc::XPCObject list(const pelorus::xpc::XPCDictionary& input);
  pelorus::xpc::XPCObject signal(const pelorus::xpc::XPCDictionary& input);
  // The app in front runs, also when a tap opened it.
  void noteFrontApp();
  const screen::KnownApp* app(const std::string& bundleIdentifier) const;
  Process& start(const std::string& bundleIdentifier);

  std::shared_ptr<screen::PhoneScreen> screen_;
  Log log_;
  Installed installed_;
  std::shared_ptr<xpc::CoreDeviceFeatures> features_;
  std::vector<Process> processes_;
  std::uint32_t nextPid_ = 401;
};

}  // namespace tools::phone::apps
