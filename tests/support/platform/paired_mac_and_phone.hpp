// A home of its own where the Mac and the simulated phone (valtric-phone) are paired with each
// other, as setup leaves them, for the built programs on kMacAndPhoneNetwork.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "phone/record/phone_config.hpp"
#include "platform/secrets/secret_store.hpp"
#include "remote_pairing/rp_pairing_file.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tools/phone/device/phone_record.hpp"

namespace valtric::testing {

class PairedMacAndPhone {
 public:
  // A fresh home under /tmp named for `tag`, with its runtime folder and the phone's folder;
  // removed when this goes.
  explicit PairedMacAndPhone(const std::string& tag) : tag_(tag) {
    std::string pattern = "/tmp/valtric-" + tag + "-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    home = pattern;
    for (const char* sub : {"runtime", "phone"}) {
      std::filesystem::create_directories(home / sub);
      ::chmod((home / sub).c_str(), 0700);
    }
  }
  ~PairedMacAndPhone() { std::filesystem::remove_all(home); }
  PairedMacAndPhone(const PairedMacAndPhone&) = delete;
  PairedMacAndPhone& operator=(const PairedMacAndPhone&) = delete;

  // The Mac's configuration folder.
  std::filesystem::path folder() const { return home / ".local/share/Valtric Phone"; }

  // The phone's folder knows the Mac, and the Mac's record names the phone `name` at its
  // RemotePairing endpoint `address`:`port` on the local network.
  void pair(const std::string& name, const std::string& address, std::uint16_t port) {
    address_ = address;
    port_ = port;
    auto mac = pelorus::remote_pairing::RpPairingFile::generate(tag_ + "-mac");
    auto phone = ::tools::phone::device::PhoneRecord::open(home / "phone", name);
    phone.saveHost({mac.identifier(), pelorus::Bytes(mac.e_public_key().begin(), mac.e_public_key().end())});
    mac.set_peer_public_key(phone.identity().keys.public_key);
    mac.set_peer_identifier(phone.identity().identifier);
    std::filesystem::create_directories(folder());
    valtric::phone::record::PhoneConfig record;
    record.host = record.phone = "nearby";
    record.peerID = phone.identity().identifier;
    record.macID = mac.identifier();
    record.name = name;
    record.key = std::string(64, 'c');
    record.nearby = valtric::phone::nearby::NearbyDevice{address, port, std::nullopt};
    record.pairing = mac.to_bytes();
    record.save(*valtric::platform::secrets::fileSecretStore(folder()));
  }

  // This home with no session bus, Secret Service, Avahi or Tailscale to find, and `extra` over it.
  ChildProcess::Environment environment(const ChildProcess::Environment& extra = {}) const {
    ChildProcess::Environment variables{{"HOME", home.string()},
                                        {"XDG_DATA_HOME", std::nullopt},
                                        {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                                        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home / "no-bus").string()},
                                        {"DISPLAY", std::nullopt},
                                        {"WAYLAND_DISPLAY", std::nullopt},
                                        {"VALTRIC_TAILSCALE", "/bin/false"}};
    for (const auto& [name, value] : extra) variables[name] = value;
    return variables;
  }

  // The simulated phone at the paired endpoint, once it listens there; none when it did not,
  // with its standard error in `failure`.
  std::unique_ptr<ChildProcess> startPhone(std::string& failure) const {
    const std::string port = std::to_string(port_);
    auto phone = std::make_unique<ChildProcess>(
        std::filesystem::path(VALTRIC_BINARY_DIR) / "tools/phone/valtric-phone",
        std::vector<std::string>{"--folder", (home / "phone").string(), "--listen", address_, "--port", port});
    if (phone->waitForOut("RemotePairing port " + port + "\n")) return phone;
    failure = phone->err();
    return nullptr;
  }

  std::filesystem::path home;

 private:
  std::string tag_;
  std::string address_;
  std::uint16_t port_ = 0;
};

}  // namespace valtric::testing
