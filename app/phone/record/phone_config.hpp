// The Mac's one record of the paired iPhone: its fields and JSON form (phone_config.cpp), its item
// in the secret store, the Secret Service or else the file store of the configuration folder
// (phone_config_store.cpp), and the live-link key it yields (live_key.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "live/live_config.hpp"
#include "phone/device/br_api.hpp"
#include "phone/nearby/nearby_device.hpp"
#include "platform/secrets/secret_store.hpp"

namespace valtric::phone::device {
class DeviceSession;
}

namespace valtric::phone::record {

struct PhoneConfig {
  std::string host;    // the Mac's Tailscale address, or "nearby"
  std::string phone;   // the phone's Tailscale address, or "nearby"
  std::string peerID;  // the phone side's identifier
  std::string macID;   // the Mac side's identifier
  std::string name;    // the phone's name
  std::string key;     // 64 hex digits with which the phone proves its requests
  std::optional<nearby::NearbyDevice> nearby;
  std::optional<bool> travelEnabled;  // absent counts as on
  std::optional<std::string> travelPeerID;
  std::optional<std::string> travelMacID;
  std::uint16_t port = 0;             // the phone's RemotePairing port without a nearby endpoint
  std::vector<std::uint8_t> pairing;  // the RemotePairing record's property-list text

  // ---- the stored item

  static constexpr const char* account = "Valtric iPhone";
  // The item's service: the program's reverse-DNS prefix and ".valtric-mac-cli.iphone".
  static constexpr const char* service = "dev.valtric.valtric-mac-cli.iphone";

  // The query naming the one item that holds the record.
  static platform::SecretQuery lookup();
  // "Valtric Phone" in the folder that stands for "~/Library/Application Support".
  static std::filesystem::path folder();

  // The stored record. Failure 69 when none is stored or it cannot be read as
  // one, 77 when the store does not answer.
  static PhoneConfig read();
  static PhoneConfig read(platform::SecretStore& store);
  // Creates the item (Failure 77 when one holding a readable record exists).
  void save() const;
  void save(platform::SecretStore& store) const;
  // Overwrites the existing item (Failure 77, also when there is none).
  void replace() const;
  void replace(platform::SecretStore& store) const;

  // ---- the record

  // The JSON form; nlohmann::json's errors when a text is not UTF-8.
  std::string json() const;
  // nlohmann::json's errors when `text` is not the JSON form.
  static PhoneConfig fromJson(std::string_view text);

  // A canonical dotted IPv4 address in 100.64.0.0/10.
  static bool isTailAddress(std::string_view text);
  bool hasTailscale() const;
  std::string liveHost() const;
  std::string livePhone() const;
  // Whether a peer seen on the Tailscale route is this pairing.
  bool verifies(std::string_view host, std::string_view macID, std::string_view phone, std::string_view peerID) const;

  // A new, unopened session on `nearby` when given, else on `phone` and `port`,
  // with a copy of this record's pairing bytes.
  std::shared_ptr<device::DeviceSession> session(const std::optional<nearby::NearbyDevice>& nearby,
                                                 std::shared_ptr<const device::BrApi> api) const;

  // ---- the live-link key

  // The live-link record, its secret derived from the pairing (HKDF-SHA-256).
  live::LiveConfig liveConfig() const;
  // The same with `hostName` as the Mac's name ("Mac" when empty).
  live::LiveConfig liveConfig(const std::string& hostName) const;

  bool operator==(const PhoneConfig&) const = default;
};

}  // namespace valtric::phone::record
