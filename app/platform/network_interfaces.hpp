// The computer's interface addresses (getifaddrs), each with the kind of its
// interface told from /sys/class/net: the Mac's "en" interfaces are its wired
// and Wi-Fi ports, its "bridge" interfaces its bridges; Linux names say
// neither, so the kind is read from what the kernel reports of the device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace valtric::platform {

enum class InterfaceKind {
  wired,   // an Ethernet device of the hardware
  wifi,    // a wireless device
  bridge,  // a bridge
  other,   // loopback, tunnels, virtual links...
};

struct InterfaceAddress {
  std::string name;
  unsigned index = 0;                 // if_nametoindex of the name
  unsigned flags = 0;                 // IFF_* of the interface
  int family = 0;                     // AF_INET or AF_INET6
  std::vector<std::uint8_t> address;  // 4 or 16 bytes
  std::vector<std::uint8_t> netmask;  // same length, or empty when none is given
  InterfaceKind kind = InterfaceKind::other;
};

// The IPv4 and IPv6 addresses of every interface; nothing when the list cannot
// be read. `sysClassNet` is where the kinds are read.
std::optional<std::vector<InterfaceAddress>> interfaceAddresses(
    const std::filesystem::path& sysClassNet = "/sys/class/net");

// The kind of interface `name` as the folder `sysClassNet`/`name` tells it.
InterfaceKind interfaceKind(const std::filesystem::path& sysClassNet, const std::string& name);

}  // namespace valtric::platform
