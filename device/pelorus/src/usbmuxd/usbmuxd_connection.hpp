// A client connection to usbmuxd, and the device provider built on it.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "connection/pelorus.hpp"
#include "lockdown/pairing_file.hpp"
#include "provider/provider.hpp"
#include "usbmuxd/usbmuxd_addr.hpp"
#include "usbmuxd/usbmuxd_device.hpp"

namespace pelorus::usbmuxd {

class UsbmuxdConnection {
 public:
  UsbmuxdConnection(ReadWritePtr socket, std::uint32_t tag) : socket_(std::move(socket)), tag_(tag) {}
  // The default address with tag 0.
  static asio::awaitable<UsbmuxdConnection> connect_default(asio::any_io_executor executor);

  asio::awaitable<void> write_plist(plist::Dictionary request);
  asio::awaitable<plist::Dictionary> read_plist();

  asio::awaitable<std::vector<UsbmuxdDevice>> get_devices();
  // From here the socket carries the device port's byte stream (consumes the connection).
  asio::awaitable<Pelorus> connect_to_device(std::uint32_t device_id, std::uint16_t port, std::string label) &&;
  asio::awaitable<lockdown::PairingFile> get_pair_record(std::string udid) &&;

  std::uint32_t tag() const { return tag_; }

 private:
  ReadWritePtr socket_;
  std::uint32_t tag_;
};

// A provider for one device listed by usbmuxd. It holds no socket between calls.
class UsbmuxdProvider final : public provider::PelorusProvider {
 public:
  UsbmuxdProvider(asio::any_io_executor executor, UsbmuxdAddr addr, std::uint32_t tag, std::string udid,
                  std::uint32_t device_id, std::string label);

  std::string fmt() const override;
  asio::awaitable<Pelorus> connect(std::uint16_t port) override;
  std::string label() const override { return label_; }
  asio::awaitable<lockdown::PairingFile> get_pairing_file() override;

  std::uint32_t tag() const { return tag_; }

 private:
  asio::any_io_executor executor_;
  UsbmuxdAddr addr_;
  std::uint32_t tag_;
  std::string udid_;
  std::uint32_t device_id_;
  std::string label_;
};

// The provider for a listed device: tag = device_id.
UsbmuxdProvider to_provider(const UsbmuxdDevice& device, asio::any_io_executor executor, UsbmuxdAddr addr,
                            std::string label);

}  // namespace pelorus::usbmuxd
