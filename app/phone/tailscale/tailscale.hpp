// The Tailscale peer choice: the tailnet's status from the Tailscale command line, and the Mac's
// and the one iPhone's addresses and node identifiers chosen from it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.hpp"
#include "phone/record/phone_config.hpp"

namespace valtric::phone::tailscale {

// One candidate iPhone of the tailnet.
struct TailPhone {
  std::string id;
  std::string ip;
  std::string name;
  bool operator==(const TailPhone&) const = default;
};

// The Mac's address and node identifier, the phone's address and node identifier.
struct TailHosts {
  std::string host;
  std::string macID;
  std::string phone;
  std::string peerID;
  bool operator==(const TailHosts&) const = default;
};

using Chooser = std::function<TailPhone(const std::vector<TailPhone>&)>;

// The alert that asks which of several iPhones to verify before remote access is turned on.
struct Ask {
  static constexpr std::string_view message = "Choose your iPhone";
  static constexpr std::string_view information =
      "Select the iPhone you paired with Varora Orrin. Your Mac will verify it before enabling remote access.";
  static constexpr std::string_view verify = "Verify iPhone";
  static constexpr std::string_view cancel = "Cancel";
  static constexpr int popUpWidth = 325, popUpHeight = 28;
  // The pop-up's item for a candidate: its name, two blanks, a middle dot, two blanks, its address.
  static std::string item(const TailPhone& phone);
  // What the alert ends with when the person does not choose one (130).
  static base::Failure unchanged();
};

inline constexpr double tailscaleLimit = 4;                   // seconds before it is ended
inline constexpr std::size_t tailscaleOutputLimit = 4 << 20;  // bytes of status read at most
inline constexpr std::size_t longestName = 56;

// The Tailscale command line: $VALTRIC_TAILSCALE, else the Linux client "/usr/bin/tailscale".
std::filesystem::path tailscaleProgram();

// The status object of "tailscale status --json"; Failure "tailscale_missing" when the program
// cannot be started, "tailscale_offline" when it fails, runs past `limit` seconds (it is ended
// with its process group), prints no JSON object or its backend is not running.
nlohmann::json tailscale(const std::filesystem::path& program, double limit = tailscaleLimit);
nlohmann::json tailscale();

// The first canonical dotted IPv4 address in 100.64.0.0/10 of a node's "TailscaleIPs".
std::optional<std::string> ip(const nlohmann::json& node);

// The Mac and the one iPhone of `status`: the iPhones of the Mac's account (only the one at
// `peer` when given), sorted by name and address; `preferred` names one by node identifier, a
// single one is taken, several go to `chooser`. Failures of kinds "tailscale_offline",
// "phone_missing" and "select_peer".
TailHosts selectHosts(const nlohmann::json& status, const std::optional<std::string>& peer,
                      const std::optional<std::string>& preferred, const Chooser& chooser);

// `selectHosts` over a fresh status, with the peer filter only.
TailHosts hosts(const std::optional<std::string>& peer);

// The hosts to turn Travel on with for `record`, preferring its saved phone.
TailHosts travelHosts(const record::PhoneConfig& record, const Chooser& chooser);

}  // namespace valtric::phone::tailscale
