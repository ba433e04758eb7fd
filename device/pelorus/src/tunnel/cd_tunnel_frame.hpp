// The frames of the CDTunnel handshake.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/bytes.hpp"
#include "tunnel/tunnel_info.hpp"

namespace pelorus::tunnel {

inline constexpr std::string_view kCdTunnelMagic = "CDTunnel";
inline constexpr std::size_t kCdTunnelHeaderLength = 10;  // magic and u16 body length
inline constexpr std::uint32_t kRequestedMtu = 16000;

// The whole handshake request: magic, 00 2D, {"mtu":16000,"type":"clientHandshakeRequest"}.
Bytes cdtunnel_request();

// The failure texts differ between the USB road and the TLS-PSK road.
struct ResponseTexts {
  std::string_view missing_client_parameters;
  std::string_view missing_client_address;
  std::string_view missing_server_address;
};

inline constexpr ResponseTexts kHandshakeResponseTexts = {
    "missing clientParameters in CDTunnel handshake response",
    "missing client address in CDTunnel handshake response",
    "missing serverAddress in CDTunnel handshake response",
};

inline constexpr ResponseTexts kTlsResponseTexts = {
    "missing clientParameters in CDTunnel response",
    "missing client address in CDTunnel response",
    "missing server address in CDTunnel response",
};

// Reads the tunnel parameters from a parsed response; a missing required member is
// UnexpectedResponse with the matching text.
TunnelInfo parse_tunnel_parameters(const nlohmann::json& response, const ResponseTexts& texts);

}  // namespace pelorus::tunnel
