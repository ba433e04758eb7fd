// This Mac as the host an iPhone pairs with: a pairing listener of the device library, announced
// on the local network as a RemotePairing pairable host, one accept at a time, and the accepted
// pairing handed to the caller.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "phone/device/br_api.hpp"
#include "phone/device/device_session.hpp"
#include "platform/dnssd/dnssd.hpp"

namespace valtric::phone::nearby {

class DevicePairing {
 public:
  static constexpr const char* serviceType = "_remotepairing-pairable-host._tcp";
  static constexpr const char* domain = "local.";
  static constexpr const char* queueLabel = "dirizi-orrin.pairing.bonjour";

  // How the announcement fares.
  enum class Registration { pending, advertised, denied, unavailable };
  // The state a DNS-SD registration reply stands for.
  static Registration result(std::int32_t error, std::uint32_t flags);

  struct Paired {
    std::string udid;
    std::string name;
    std::string model;
    std::string address;
    std::vector<std::uint8_t> pairing;  // the pairing record's text
    bool operator==(const Paired&) const = default;
  };

  // The library reported a pairing that stopped after the code was shown.
  struct NotCompleted : std::exception {
    explicit NotCompleted(std::string text) : description(std::move(text)) {}
    const char* what() const noexcept override { return description.c_str(); }
    std::string description;
  };

  // The announcement could not be made because no DNS-SD daemon runs here.
  struct NoDnsSd : device::DeviceSession::LibraryFailure {
    explicit NoDnsSd(std::string text) : LibraryFailure(Kind::message, std::move(text)) {}
  };

  // The model this Mac presents while pairing; "Mac" when the system tells none.
  static std::string model();
  // The pairs sorted by key as one DNS-SD TXT record; each entry cut below 256 bytes.
  static std::vector<std::uint8_t> txtRecord(const std::map<std::string, std::string>& pairs);

  // Listens and announces; DeviceSession::LibraryFailure (message) when either can't be done.
  DevicePairing(const std::string& name, const std::string& host, std::shared_ptr<const device::BrApi> api,
                platform::dnssd::DnsSd& dnssd = platform::dnssd::systemDnsSd());
  // Listens on the caller's listening `socket`, answering only `only`; announces nothing.
  DevicePairing(const std::string& name, const std::string& host, int socket, const std::string& only,
                std::shared_ptr<const device::BrApi> api);
  // Withdraws the announcement, then closes the listener. Not while `accept` runs.
  ~DevicePairing();
  DevicePairing(const DevicePairing&) = delete;
  DevicePairing& operator=(const DevicePairing&) = delete;

  // The announcement's state; unavailable when nothing was announced. From any thread.
  Registration registration() const;
  const std::string& name() const { return name_; }
  std::uint16_t port() const { return port_; }
  const std::map<std::string, std::string>& txt() const { return txt_; }

  // Waits for one pairing; `code` receives the code to show and `note` the progress notes, both
  // on the library's thread. DeviceSession::LibraryFailure or NotCompleted when it ends without one.
  Paired accept(std::function<void(const std::string&)> note, std::function<void(const std::string&)> code);
  // Makes a waiting accept end with "cancelled"; from any thread.
  void cancel();

 private:
  struct Advertisement;
  struct Advert;
  void announce(const Advert& advert, platform::dnssd::DnsSd& dnssd);
  std::string take(char* text) const;

  std::shared_ptr<const device::BrApi> api_;
  BRPairing* pairing_ = nullptr;
  std::unique_ptr<platform::dnssd::Registration> advert_;
  std::unique_ptr<Advertisement> announcement_;
  std::string name_;
  std::uint16_t port_ = 0;
  std::map<std::string, std::string> txt_;
};

}  // namespace valtric::phone::nearby
