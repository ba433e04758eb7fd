#include "phone/record/phone_config.hpp"

#include <arpa/inet.h>

#include "base/base64.hpp"
#include "base/json_fields.hpp"
#include "phone/device/device_session.hpp"

namespace valtric::phone::record {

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

}  // namespace valtric::phone::record
