// Pairing one iPhone: the route and key of the record, the pairing window while the phone pairs
// with this Mac, the check that the new pairing opens the phone, and saving the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/nearby/device_pairing.hpp"
#include "phone/nearby/nearby_discovery.hpp"
#include "phone/words/pairing_setup_panel.hpp"

namespace valtric::phone::words {

inline constexpr std::uint16_t defaultPairingPort = 49152;
inline constexpr double attemptSeconds = 240;
inline constexpr double panelStep = 0.08;
inline constexpr double advertisePatience = 3;
inline constexpr double verifyPause = 0.7;
inline constexpr int verifyTries = 3;

struct SetupOptions {
  bool tailscale = false;  // the Tailscale route
  std::optional<std::string> peer{};
  std::uint16_t port = defaultPairingPort;
  bool portGiven = false;
  bool reuseShortcut = false;
  bool operator==(const SetupOptions&) const = default;
};

// The setup words; usage failures for a bad "--peer", "--port" or an unknown word.
SetupOptions setupOptions(const std::vector<std::string>& words);

// The key and expected phone of the Shortcut made earlier, read from `folder`
// ("remote/secret", "remote/config.json", "target"), checked against the route's values.
struct SavedShortcut {
  std::string key;
  std::string target;
};
SavedShortcut savedShortcut(const std::filesystem::path& folder, const std::string& host, const std::string& macID,
                            const std::string& phone, const std::string& peerID);

// 32 bytes of the system's secure random source as 64 lower-case hexadecimal digits.
std::string freshKey();

// A new pairing listener, announced; throws when it cannot be made.
using ListenerMaker = std::function<std::unique_ptr<nearby::DevicePairing>()>;

// One attempt of the set-up: a listener from `listen`, announced and waited on while `panel` shows
// how it fares and, once a phone asks, the code. The accepted pairing, or none when Retry was
// chosen before a code came. Failure "Pairing cancelled." (130) when the panel was cancelled,
// "pairing_failed" (77) when the time ran out or the accept failed.
std::optional<nearby::DevicePairing::Paired> attempt(PairingPanel& panel, nearby::NearbyDiscovery& discovery,
                                                     const ListenerMaker& listen);

}  // namespace valtric::phone::words
