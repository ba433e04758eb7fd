// The phone's tunnels: for each verified session a TLS-PSK listener (libssl, keyed with the
// session's secret) that answers the CDTunnel request, and behind it the phone's own network
// stack (its own lwIP, this being a process of its own) on the tunnel's phone address. A tunnel
// may also come over a transport of the caller's (USB's CoreDeviceProxy) with the same stack.
// A tunnel is forgotten, with its listener's thread and descriptors, once its stack ends. Used
// on its executor.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/bytes.hpp"
#include "tools/phone/apps/phone_apps.hpp"
#include "tools/phone/remote_pairing/phone_pairing.hpp"
#include "tools/phone/screen/phone_screen.hpp"

namespace tools::phone::device {

class PhoneTunnels {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::uint16_t kMtu = 1500;

  // Tunnel listeners listen on `address`.
  PhoneTunnels(asio::any_io_executor executor, asio::ip::address address, remote_pairing::PhoneIdentity identity,
               Log log, std::shared_ptr<apps::PhoneApps> apps = nullptr);
  ~PhoneTunnels();

  // A listener for one connection with `key` as its pre-shared key; gives its port.
  std::uint16_t open(const pelorus::Bytes& key);
  // A tunnel whose packets come and go, back to back, on `packets` (taken over); gives the
  // CDTunnel answer that tells the Mac the tunnel's addresses.
  nlohmann::json carry(int packets);
  // Ends every tunnel.
  void stop();
  // The tunnels that have not ended yet.
  std::size_t live() const { return tunnels_.size(); }
  // The phone's one screen, which every tunnel's services show and change.
  const std::shared_ptr<screen::PhoneScreen>& screen() const { return screen_; }

 private:
  struct Tunnel;
  Tunnel& attach(int packets);
  std::uint16_t nextNumber();
  void forget(std::uint16_t number);
  asio::any_io_executor executor_;
  asio::ip::address address_;
  remote_pairing::PhoneIdentity identity_;
  Log log_;
  std::shared_ptr<apps::PhoneApps> apps_;
  std::shared_ptr<screen::PhoneScreen> screen_;
  std::map<std::uint16_t, std::unique_ptr<Tunnel>> tunnels_;  // by number
  std::uint16_t lastNumber_ = 0;
  // Lets a tunnel's end, posted to the executor, tell whether these tunnels are still there.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tools::phone::device
