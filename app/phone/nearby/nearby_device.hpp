// A phone's RemotePairing endpoint on the local network, as the pairing record keeps it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace valtric::phone::nearby {

// A phone's RemotePairing endpoint on the local network.
struct NearbyDevice {
  std::string address;  // canonical text (NearbyNetwork::canonical)
  std::uint16_t port = 0;
  std::optional<std::string> instance;  // the Bonjour instance name it was found under

  bool operator==(const NearbyDevice&) const = default;
};

// {"address", "port", "instance" only when present}.
void to_json(nlohmann::json& out, const NearbyDevice& device);
// "address" (string) and "port" (0...65535) are required, "instance" (string)
// is read when present and not null. nlohmann::json's errors otherwise.
void from_json(const nlohmann::json& in, NearbyDevice& device);

}  // namespace valtric::phone::nearby
