// The phone's USB side: a usbmuxd of its own on a temporary socket (never the system's) that lists
// this phone as attached by USB and keeps the Mac's lockdown pairing record for it; behind it the
// phone's lockdown, which starts only the CoreDeviceProxy service, and that service, whose TLS
// connection carries the CDTunnel handshake and then the packets of a tunnel to the phone's own
// network stack (the RSD directory and the services behind it).
#pragma once

#include <asio/any_io_executor.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tools/phone/device/phone_tunnel.hpp"
#include "tools/phone/lockdown/lockdown_server.hpp"
#include "tools/phone/usbmuxd/usbmuxd_server.hpp"

namespace tools::phone::usb {

class PhoneUsb {
 public:
  using Log = std::function<void(const std::string&)>;
  static constexpr std::uint32_t kDeviceId = 1;
  static constexpr std::uint16_t kLockdownPort = 62078;
  static constexpr std::uint16_t kCoreDeviceProxyPort = 50123;
  static constexpr const char* kCoreDeviceProxy = "com.apple.internal.devicecompute.CoreDeviceProxy";
  static constexpr const char* kHostId = "USB-HOST-1";

  // Tunnels are made by `tunnels`, on its `executor`; `udid` is the phone's.
  PhoneUsb(device::PhoneTunnels& tunnels, asio::any_io_executor executor, std::string udid, Log log);
  ~PhoneUsb();
  PhoneUsb(const PhoneUsb&) = delete;
  PhoneUsb& operator=(const PhoneUsb&) = delete;

  // The usbmuxd socket.
  const std::string& socket() const { return usbmuxd_->path(); }
  // What the usbmuxd and the lockdown were asked.
  usbmuxd::UsbmuxdServer& usbmuxd() { return *usbmuxd_; }
  const lockdown::LockdownServer& lockdown() const { return *lockdown_; }

 private:
  void serveProxy(lockdown::DeviceChannel& channel);
  bool answerTunnel(lockdown::DeviceChannel& channel, int packets);

  device::PhoneTunnels& tunnels_;
  asio::any_io_executor executor_;
  Log log_;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::unique_ptr<lockdown::LockdownServer> lockdown_;
  // Its serving threads use all of the above until it is gone.
  std::unique_ptr<usbmuxd::UsbmuxdServer> usbmuxd_;
};

}  // namespace tools::phone::usb
