// The services the phone offers behind its tunnel, on its own network stack: the RSD directory
// on its well-known port, and the CoreDevice services the directory names, each on a port of its
// own. A connection that goes wrong ends alone, with a log line.
#pragma once

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/phone/apps/phone_apps.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"
#include "tools/phone/screen/phone_screen.hpp"
#include "tunnel/software_tunnel.hpp"
#include "xpc/format.hpp"

namespace tools::phone::device {

class PhoneServices : public std::enable_shared_from_this<PhoneServices> {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::uint16_t kRsdPort = 58783;
  static constexpr std::uint16_t kDeviceInfoPort = 49210;
  static constexpr std::uint16_t kDisplayPort = 49211;
  static constexpr std::uint16_t kScreenCapturePort = 49212;
  static constexpr std::uint16_t kIndigoPort = 49213;
  static constexpr std::uint16_t kUniversalHidPort = 49214;
  static constexpr std::uint16_t kSpringBoardPort = 49215;

  PhoneServices(std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel, const remote_pairing::PhoneIdentity& identity,
                std::shared_ptr<screen::PhoneScreen> screen, Log log, std::shared_ptr<apps::PhoneApps> apps = nullptr);

  // Starts listening on every port; the services run until the tunnel ends, and then `ended`
  // runs on `executor`.
  void start(asio::any_io_executor executor, std::function<void()> ended = {});

 private:
  using Serve = std::function<asio::awaitable<void>(pelorus::ReadWritePtr)>;
  // `self` keeps the services alive from the moment the listener is spawned, not from when it
  // first runs.
  asio::awaitable<void> listen(std::shared_ptr<PhoneServices> self, std::string name, std::uint16_t port, Serve serve);
  // The phone's log, its lines led by a service's name.
  Log named(std::string name) const;
  void startScreenServices();
  pelorus::xpc::XPCDictionary directory() const;

  std::shared_ptr<pelorus::tunnel::TunnelHandle> tunnel_;
  remote_pairing::PhoneIdentity identity_;
  std::shared_ptr<screen::PhoneScreen> screen_;
  Log log_;
  std::vector<apps::ServedService> served_;
  std::shared_ptr<apps::PhoneApps> apps_;
  asio::any_io_executor executor_;
};

}  // namespace tools::phone::device
