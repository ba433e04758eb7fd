/*
 * Checks a parsed body in a fixed order (object, type, mtu, other members) and returns the first
 * fault as text, or nothing when it is acceptable.
 */
#include "tools/phone/usb/cd_tunnel_request.hpp"

namespace tools::phone::usb {

std::optional<std::string> cdTunnelRequestFault(const nlohmann::json& body) {
  if (!body.is_object()) return std::string("CDTunnel request that is no JSON object");
  const auto type = body.find("type");
  if (type == body.end()) return std::string("CDTunnel request without type");
  if (*type != "clientHandshakeRequest") return "CDTunnel request with type " + type->dump();
  const auto mtu = body.find("mtu");
  if (mtu == body.end()) return std::string("CDTunnel request without mtu");
  // The parser stores 16000 as unsigned, but -1 as signed and 1.5 as a float, so those two are
  // refused.
  if (!mtu->is_number_unsigned()) return "CDTunnel request with mtu " + mtu->dump() + ", not an unsigned integer";
  for (const auto& [name, value] : body.items())
    if (name != "type" && name != "mtu") return "CDTunnel request with " + name;
  return std::nullopt;
}

}  // namespace tools::phone::usb
