// How the simulated phone finds the Macs that wait for a phone to pair, as a phone in its pairing
// screen does: the pairing listeners announced as "_remotepairing-pairable-host._tcp" on the local
// network, each resolved to an address and port.
#pragma once

#include <asio/ip/tcp.hpp>

#include <string>
#include <vector>

#include "platform/dnssd/dnssd.hpp"

namespace tools::phone::device {

struct AnnouncedMac {
  std::string name;  // the name the listener announces, else its instance name
  asio::ip::tcp::endpoint endpoint;
};

struct FinderTimes {
  double first = 10;    // seconds to wait for the first Mac
  double others = 1.5;  // seconds to go on looking once one was found
};

// The Macs found, sorted by name and address; IPv4 addresses are taken before IPv6 ones unless
// `ipv6` asks for IPv6 (the kind the phone pairs from). Empty when none answered in time; throws
// std::runtime_error saying why when the search cannot be made (no DNS-SD daemon).
std::vector<AnnouncedMac> findMacs(valtric::platform::dnssd::DnsSd& dnssd, bool ipv6, FinderTimes times = {});

// "NAME at ADDRESS:PORT" ([ADDRESS]:PORT for IPv6).
std::string describe(const AnnouncedMac& mac);

}  // namespace tools::phone::device
