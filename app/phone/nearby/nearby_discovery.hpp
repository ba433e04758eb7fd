// Finding the paired phone on the local network: a DNS-SD browse of
// RemotePairing's service type, every instance resolved, the paired phone
// recognised among them by its TXT record and the pairing's identity key, and
// one endpoint chosen on a local network. Used on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/run_loop.hpp"
#include "phone/device/br_api.hpp"
#include "phone/nearby/nearby_device.hpp"
#include "platform/dnssd/dnssd.hpp"

namespace valtric::phone::nearby {

class NearbyDiscovery : private platform::dnssd::Browser::Delegate {
 public:
  using Bytes = base::Bytes;

  static constexpr const char* serviceType = "_remotepairing._tcp.";
  static constexpr const char* domain = "local.";
  static constexpr std::size_t maximumServices = 48;
  static constexpr std::size_t maximumNameBytes = 63;
  static constexpr double resolveTimeout = 5.0;

  // One resolved instance.
  struct Record {
    std::string name;
    std::vector<std::string> addresses;  // canonical texts
    std::uint16_t port = 0;
    bool recognized = false;
  };

  // Browses through `dnssd`, its events on `loop`; recognition asks `api`.
  NearbyDiscovery(std::shared_ptr<const device::BrApi> api,
                  platform::dnssd::DnsSd& dnssd = platform::dnssd::systemDnsSd(),
                  base::RunLoop& loop = base::mainLoop());
  ~NearbyDiscovery() override;
  NearbyDiscovery(const NearbyDiscovery&) = delete;
  NearbyDiscovery& operator=(const NearbyDiscovery&) = delete;

  // The identity key ("alt_irk") of a pairing record in either property-list
  // encoding; anything else leaves no key.
  void setPairing(const Bytes& record);
  // Called when an instance resolved or the search failed.
  void setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  void start();
  void stop();

  // "unavailable", "searching", "resolving", "matched" or "no_match".
  std::string state() const;
  std::vector<Record> records() const;
  // The paired phone's endpoint on a local network.
  std::optional<NearbyDevice> resolve(const std::optional<NearbyDevice>& hint) const;

  static std::optional<NearbyDevice> resolve(const std::optional<NearbyDevice>& hint,
                                             const std::vector<Record>& records,
                                             const std::function<bool(const std::string&)>& permits);
  // Whether a TXT record's "identifier" and "authTag" announce the holder of `key`.
  static bool recognizes(const std::map<std::string, Bytes>& txt, const std::optional<Bytes>& key,
                         const device::BrApi& api);

 private:
  void found(std::shared_ptr<platform::dnssd::Service> service) override;
  void removed(const std::string& name) override;
  void didNotSearch() override;
  void notify() const;

  std::shared_ptr<const device::BrApi> api_;
  std::optional<Bytes> identityKey_;
  std::unique_ptr<platform::dnssd::Browser> browser_;
  std::map<std::string, std::shared_ptr<platform::dnssd::Service>> services_;
  std::function<void()> changed_;
  bool searchFailed_ = false;
};

}  // namespace valtric::phone::nearby
