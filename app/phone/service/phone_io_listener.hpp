// The service's two listeners: the control socket for this user's processes and, while Travel is
// verified, the Tailscale endpoint for the paired phone; at most 8 connections read at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/run_loop.hpp"
#include "phone/record/phone_config.hpp"
#include "phone/service/phone_io.hpp"

namespace valtric::phone::service {

class PhoneListener {
 public:
  static constexpr int slots = 8;
  static constexpr int backlog = 8;

  // A request of this user on the control socket, on the loop's thread; the callee owns `socket`.
  using Local = std::function<void(int socket, nlohmann::json request)>;
  // A complete endpoint request of the paired phone, on the loop's thread; the callee owns `socket`.
  using Remote = std::function<void(int socket, std::string route, std::string body)>;
  // A diagnostic text, called on the connection's own thread.
  using Diagnostic = std::function<void(const std::string&)>;

  // The Mac's address the endpoint listens on and the one peer address it accepts.
  struct Addresses {
    std::string host;
    std::string phone;
  };

  // Listens at `endpoint` once begun and, when bound, on `port` of the Mac's Tailscale address
  // (of `addresses` instead of the record's when given).
  explicit PhoneListener(base::RunLoop& loop, std::filesystem::path endpoint,
                         std::uint16_t port = PhoneIO::endpointPort, std::optional<Addresses> addresses = {});
  // Stops accepting, ends the reads in progress and waits for their threads.
  ~PhoneListener();
  PhoneListener(const PhoneListener&) = delete;
  PhoneListener& operator=(const PhoneListener&) = delete;

  // Makes the control socket (a stale file at its path is removed first) and accepts on it;
  // Failure "Cannot create iPhone control socket." (69).
  void begin();

  // Binds the Tailscale listener for a record with Travel, unbinds it for none or a record
  // without; a bound listener stays as it is. A bind that fails leaves it unbound silently.
  void bindVPN(const std::optional<record::PhoneConfig>& record);

  bool listening() const { return vpn_.has_value(); }

  // Connections being read now (both listeners).
  int reading() const;

  Local local;
  Remote remote;
  Diagnostic diagnostic;

 private:
  struct Shared;
  struct Vpn {
    int socket = -1;
    base::RunLoop::Id watch = 0;
    std::uint64_t identity = 0;
    std::string host;
    std::uint32_t phone = 0;  // network order
  };

  void bindAddresses(const std::string& host, const std::string& phone);
  void acceptControl();
  void acceptVpn();
  bool takeSlot();
  // The read of `socket` is over: its slot is free again. False when the listener went meanwhile.
  bool giveBackSlot(int socket);
  void readControl(int socket);
  void readVpn(int socket, Vpn vpn);
  void spawn(int socket, std::function<void()> work);

  base::RunLoop& loop_;
  std::filesystem::path endpoint_;
  std::uint16_t port_;
  std::optional<Addresses> addresses_;
  int control_ = -1;
  base::RunLoop::Id controlWatch_ = 0;
  std::optional<Vpn> vpn_;
  std::uint64_t generations_ = 0;
  std::shared_ptr<Shared> shared_;
};

}  // namespace valtric::phone::service
