#include "phone/record/phone_config.hpp"

#include <arpa/inet.h>

#include <stdexcept>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/failure.hpp"
#include "base/hkdf.hpp"
#include "phone/device/device_session.hpp"
#include "base/json_fields.hpp"
#include "platform/host_names.hpp"
#include "platform/paths.hpp"

namespace valtric::phone::record {
namespace {

constexpr const char* kNotPaired = "Run iphone setup to pair.";
constexpr const char* kLocked = "Unlock the login keychain and allow Valtric iPhone access.";
constexpr const char* kNotUpdated = "Couldn\u2019t update the pairing in your login keychain.";
constexpr const char* kPairingKind = "phone_pairing";
constexpr const char* kKeychainKind = "keychain";
constexpr std::int32_t kUnavailableCode = 69;
constexpr std::int32_t kPermissionCode = 77;
constexpr std::string_view kLiveSalt = "Quill Tanbar sheet v7";
constexpr std::size_t kLiveKeyBytes = 32;
constexpr const char* kDefaultLiveName = "Mac";

std::vector<std::uint8_t> vectorOf(const std::string& text) { return {text.begin(), text.end()}; }

// The store of the configuration folder; none when even that cannot be named.
std::unique_ptr<platform::SecretStore> defaultStore() {
  try {
    return platform::openSecretStore(PhoneConfig::folder());
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

// Whether stored data is a record this program can use.
bool readable(const std::vector<std::uint8_t>& data) {
  try {
    PhoneConfig::fromJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

platform::SecretQuery PhoneConfig::lookup() { return {service, account}; }

std::filesystem::path PhoneConfig::folder() { return platform::applicationSupport() / "Valtric Phone"; }

// ---- the JSON form

std::string PhoneConfig::json() const {
  nlohmann::json out = {{"host", host}, {"phone", phone}, {"peerID", peerID}, {"macID", macID},
                        {"name", name}, {"key", key},     {"port", port},     {"pairing", base::base64Encode(pairing)}};
  if (nearby) out["nearby"] = *nearby;
  if (travelEnabled) out["travelEnabled"] = *travelEnabled;
  if (travelPeerID) out["travelPeerID"] = *travelPeerID;
  if (travelMacID) out["travelMacID"] = *travelMacID;
  return out.dump();
}

PhoneConfig PhoneConfig::fromJson(std::string_view text) {
  const auto in = nlohmann::json::parse(text);
  PhoneConfig config;
  config.host = base::storedRequired<std::string>(in, "host");
  config.phone = base::storedRequired<std::string>(in, "phone");
  config.peerID = base::storedRequired<std::string>(in, "peerID");
  config.macID = base::storedRequired<std::string>(in, "macID");
  config.name = base::storedRequired<std::string>(in, "name");
  config.key = base::storedRequired<std::string>(in, "key");
  if (const nlohmann::json* nearby = base::storedMember(in, "nearby"))
    config.nearby = nearby->get<nearby::NearbyDevice>();
  config.travelEnabled = base::storedOptional<bool>(in, "travelEnabled");
  config.travelPeerID = base::storedOptional<std::string>(in, "travelPeerID");
  config.travelMacID = base::storedOptional<std::string>(in, "travelMacID");
  config.port = base::storedPort(in, "port");
  auto pairing = base::base64Decode(base::storedRequired<std::string>(in, "pairing"));
  if (!pairing) throw nlohmann::json::type_error::create(302, "pairing is not Base64", &in);
  config.pairing = std::move(*pairing);
  return config;
}

// ---- the stored item

PhoneConfig PhoneConfig::read() {
  auto store = defaultStore();
  if (!store) throw base::Failure(kLocked, kPermissionCode, kPairingKind);
  return read(*store);
}

PhoneConfig PhoneConfig::read(platform::SecretStore& store) {
  std::vector<std::uint8_t> data;
  const std::int32_t status = store.find(lookup(), data);
  if (status == platform::kSecretItemNotFound) throw base::Failure(kNotPaired, kUnavailableCode, kPairingKind);
  if (status != platform::kSecretSuccess) throw base::Failure(kLocked, kPermissionCode, kPairingKind);
  try {
    return fromJson(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const nlohmann::json::exception&) {
    // A record that cannot be read counts as none: setting up again replaces it.
    throw base::Failure(kNotPaired, kUnavailableCode, kPairingKind);
  }
}

void PhoneConfig::save() const {
  auto store = defaultStore();
  if (!store)
    throw base::Failure("Could not save pairing in the Mac login keychain (status " +
                            std::to_string(platform::kSecretNotAvailable) + ").",
                        kPermissionCode, kKeychainKind);
  save(*store);
}

void PhoneConfig::save(platform::SecretStore& store) const {
  const auto data = vectorOf(json());
  std::int32_t status = store.add(lookup(), account, data);
  if (status == platform::kSecretDuplicateItem) {
    std::vector<std::uint8_t> existing;
    if (store.find(lookup(), existing) == platform::kSecretSuccess && !readable(existing))
      status = store.update(lookup(), data);
  }
  if (status != platform::kSecretSuccess)
    throw base::Failure("Could not save pairing in the Mac login keychain (status " + std::to_string(status) + ").",
                        kPermissionCode, kKeychainKind);
}

void PhoneConfig::replace() const {
  auto store = defaultStore();
  if (!store) throw base::Failure(kNotUpdated, kPermissionCode, kKeychainKind);
  replace(*store);
}

void PhoneConfig::replace(platform::SecretStore& store) const {
  const auto data = vectorOf(json());
  if (store.update(lookup(), data) != platform::kSecretSuccess)
    throw base::Failure(kNotUpdated, kPermissionCode, kKeychainKind);
}

// ---- the Tailscale route

bool PhoneConfig::isTailAddress(std::string_view text) {
  const std::string copy(text);
  in_addr parsed{};
  if (inet_pton(AF_INET, copy.c_str(), &parsed) != 1) return false;
  char rendered[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &parsed, rendered, sizeof rendered) == nullptr || copy != rendered) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&parsed.s_addr);
  return bytes[0] == 100 && bytes[1] >= 64 && bytes[1] <= 127;
}

bool PhoneConfig::hasTailscale() const {
  return travelEnabled.value_or(true) && host != phone && isTailAddress(host) && isTailAddress(phone);
}

std::string PhoneConfig::liveHost() const { return hasTailscale() ? host : std::string(live::LiveConfig::nearby); }

std::string PhoneConfig::livePhone() const { return hasTailscale() ? phone : std::string(live::LiveConfig::nearby); }

bool PhoneConfig::verifies(std::string_view givenHost, std::string_view givenMacID, std::string_view givenPhone,
                           std::string_view givenPeerID) const {
  return hasTailscale() && givenHost == host && givenMacID == travelMacID.value_or(macID) && givenPhone == phone &&
         givenPeerID == travelPeerID.value_or(peerID);
}

// ---- what the record makes

std::shared_ptr<device::DeviceSession> PhoneConfig::session(const std::optional<nearby::NearbyDevice>& endpoint,
                                                            std::shared_ptr<const device::BrApi> api) const {
  const std::string ip = endpoint ? endpoint->address : phone;
  const std::uint16_t at = endpoint ? endpoint->port : port;
  return std::make_shared<device::DeviceSession>(
      ip, at, [record = pairing] { return record; }, std::move(api));
}

live::LiveConfig PhoneConfig::liveConfig() const { return liveConfig(platform::localizedHostName()); }

live::LiveConfig PhoneConfig::liveConfig(const std::string& hostName) const {
  const std::string info = macID + "/" + peerID;
  const auto secret = base::hkdfSha256(pairing, base::bytesOf(kLiveSalt), base::bytesOf(info), kLiveKeyBytes);
  return {liveHost(), livePhone(), hostName.empty() ? kDefaultLiveName : hostName, base::base64Encode(secret)};
}

}  // namespace valtric::phone::record
