#include "platform/network_interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <cstring>
#include <fstream>
#include <map>

namespace valtric::platform {
namespace {

std::vector<std::uint8_t> addressBytes(const sockaddr* address) {
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&v4->sin_addr);
    return {bytes, bytes + sizeof v4->sin_addr};
  }
  if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    return {v6->sin6_addr.s6_addr, v6->sin6_addr.s6_addr + sizeof v6->sin6_addr.s6_addr};
  }
  return {};
}

}  // namespace

InterfaceKind interfaceKind(const std::filesystem::path& sysClassNet, const std::string& name) {
  const auto device = sysClassNet / name;
  std::error_code ignored;
  int type = -1;
  std::ifstream(device / "type") >> type;
  if (type != ARPHRD_ETHER) return InterfaceKind::other;
  if (std::filesystem::exists(device / "wireless", ignored) || std::filesystem::exists(device / "phy80211", ignored))
    return InterfaceKind::wifi;
  if (std::filesystem::exists(device / "bridge", ignored)) return InterfaceKind::bridge;
  // Only hardware has a device behind it: veth, tap, macvlan and the like do not.
  if (std::filesystem::exists(device / "device", ignored)) return InterfaceKind::wired;
  return InterfaceKind::other;
}

std::optional<std::vector<InterfaceAddress>> interfaceAddresses(const std::filesystem::path& sysClassNet) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::vector<InterfaceAddress> found;
  std::map<std::string, InterfaceKind> kinds;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    auto address = addressBytes(entry->ifa_addr);
    if (address.empty() || entry->ifa_name == nullptr) continue;
    const std::string name = entry->ifa_name;
    if (!kinds.count(name)) kinds[name] = interfaceKind(sysClassNet, name);
    auto netmask = addressBytes(entry->ifa_netmask);
    if (netmask.size() != address.size()) netmask.clear();
    found.push_back({name, if_nametoindex(entry->ifa_name), entry->ifa_flags, entry->ifa_addr->sa_family,
                     std::move(address), std::move(netmask), kinds[name]});
  }
  freeifaddrs(list);
  return found;
}

}  // namespace valtric::platform
