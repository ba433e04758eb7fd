#include "tunnel/cd_tunnel_frame.hpp"

#include "core/pelorus_error.hpp"

namespace pelorus::tunnel {
namespace {

constexpr std::uint64_t kDefaultMtu = 1500;

std::uint64_t unsigned_or(const nlohmann::json& object, const char* key, std::uint64_t fallback) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_unsigned()) return fallback;
  return it->get<std::uint64_t>();
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

Bytes cdtunnel_request() {
  const nlohmann::json body = {{"mtu", kRequestedMtu}, {"type", "clientHandshakeRequest"}};
  const std::string text = body.dump();
  Bytes out = to_bytes(kCdTunnelMagic);
  append_be16(out, static_cast<std::uint16_t>(text.size()));
  append(out, as_bytes(text));
  return out;
}

TunnelInfo parse_tunnel_parameters(const nlohmann::json& response, const ResponseTexts& texts) {
  if (!response.is_object()) throw PelorusError::unexpected_response(std::string(texts.missing_client_parameters));
  const auto params = response.find("clientParameters");
  if (params == response.end() || !params->is_object())
    throw PelorusError::unexpected_response(std::string(texts.missing_client_parameters));
  const std::string* address = string_member(*params, "address");
  if (!address) throw PelorusError::unexpected_response(std::string(texts.missing_client_address));
  const std::uint64_t mtu = unsigned_or(*params, "mtu", kDefaultMtu);
  const std::string* server = string_member(response, "serverAddress");
  if (!server) throw PelorusError::unexpected_response(std::string(texts.missing_server_address));
  const std::uint64_t rsd_port = unsigned_or(response, "serverRSDPort", 0);
  const std::string* netmask = string_member(*params, "netmask");

  TunnelInfo info;
  info.client_address = *address;
  info.netmask = netmask ? *netmask : std::string();
  info.server_address = *server;
  info.mtu = static_cast<std::uint16_t>(mtu);
  info.server_rsd_port = static_cast<std::uint16_t>(rsd_port);
  return info;
}

}  // namespace pelorus::tunnel
