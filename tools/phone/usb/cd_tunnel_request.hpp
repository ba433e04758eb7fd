// What the phone's CoreDeviceProxy accepts as the Mac's CDTunnel request body: "mtu" as an
// unsigned integer and "type" "clientHandshakeRequest", nothing else. The check names the first
// member that is wrong, for the phone's log.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tools::phone::usb {

std::optional<std::string> cdTunnelRequestFault(const nlohmann::json& body);

}  // namespace tools::phone::usb
