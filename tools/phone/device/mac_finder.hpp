// How the simulated phone finds the Macs that wait for a phone to pair, as a phone in its pairing
// screen does: the pairing listeners announced as "_remotepairing-pairable-host._tcp" on the local
// network, each resolved to an address and port.
#pragma once

#include <asio/ip/tcp.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dnssd/dnssd.hpp"

namespace tools::phone::device {

struct AnnouncedMac {
  std::string name;  // the name the listener announces, else its instance name
  asio::ip::tcp::endpoint endpoint;
  std::vector<asio::ip::tcp::endpoint> endpoints;  // every address it resolved to, in its order
};

struct FinderTimes {
  double first = 10;    // seconds to wait for the first Mac
  double others = 1.5;  // seconds to go on looking once one was found
};

// The Macs found, sorted by name and address; IPv4 addresses are taken before IPv6 ones unless
// `ipv6` asks for IPv6 (the kind the phone pairs from). Empty when none answered in time; throws
// std::runtime_error saying why when the search cannot be made (no DNS-SD daemon).
std::vector<AnnouncedMac> findMacs(valtric::platform::dnssd::DnsSd& dnssd, bool ipv6, FinderTimes times = {});

// Addresses a search takes; the rest count as not resolved.
using UsableAddress = std::function<bool(const asio::ip::tcp::endpoint&)>;

// The services of `type` in "local." found the same way: only the instance `instance` when one is
// given, and only at the addresses `usable` takes when it is given.
std::vector<AnnouncedMac> findAnnounced(valtric::platform::dnssd::DnsSd& dnssd, const std::string& type, bool ipv6,
                                        FinderTimes times, const std::optional<std::string>& instance = std::nullopt,
                                        const UsableAddress& usable = {});

// "NAME at ADDRESS:PORT" ([ADDRESS]:PORT for IPv6).
std::string describe(const AnnouncedMac& mac);

}  // namespace tools::phone::device
