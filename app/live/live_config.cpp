#include "live/live_config.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>

#include "base/base64.hpp"
#include "base/bytes.hpp"
#include "base/sha256_digest.hpp"

namespace valtric::live {

namespace {

constexpr std::size_t serviceNameBytes = 12;

}  // namespace

std::optional<std::array<std::uint8_t, 32>> LiveConfig::key() const {
  auto bytes = base::base64Decode(secret);
  if (!bytes || bytes->size() != 32) return std::nullopt;
  std::array<std::uint8_t, 32> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

std::string LiveConfig::serviceName() const {
  std::string input(serviceLabel);
  if (auto bytes = key()) input.append(bytes->begin(), bytes->end());
  const auto digest = base::SHA256Digest::hash(input);
  return "mo-" + base::hex(std::span(digest.bytes).first(serviceNameBytes));
}

bool LiveConfig::privateIP(std::string_view text) {
  std::string copy(text);
  in_addr addr{};
  if (inet_pton(AF_INET, copy.c_str(), &addr) != 1) return false;
  char canonical[INET_ADDRSTRLEN];
  if (!inet_ntop(AF_INET, &addr, canonical, sizeof canonical) || copy != canonical) return false;
  auto* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
}

bool LiveConfig::hasTailscale() const { return host != phone && privateIP(host) && privateIP(phone); }

bool LiveConfig::isValid() const { return key() && (hasTailscale() || (host == nearby && phone == nearby)); }

std::string LiveConfig::json() const {
  nlohmann::ordered_json j;
  j["host"] = host;
  j["phone"] = phone;
  j["name"] = name;
  j["secret"] = secret;
  return j.dump();
}

std::optional<LiveConfig> LiveConfig::fromJson(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  LiveConfig out;
  const std::pair<const char*, std::string*> fields[] = {
      {"host", &out.host}, {"phone", &out.phone}, {"name", &out.name}, {"secret", &out.secret}};
  for (auto [key, field] : fields) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  return out;
}

std::optional<std::string> LiveConfig::routeAddress(const asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().to_string();
  auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  auto scope = v6.scope_id();
  v6.scope_id(0);
  std::string text = v6.to_string();
  if (v6.is_link_local() && scope != 0) text += "%" + std::to_string(scope);
  return text;
}

}  // namespace valtric::live
