/*
 * Brings address texts into one canonical form and decides from the interface list whether an
 * address is a neighbour on a local network. The LAN check first makes its text canonical, then
 * turns it into bytes in network order and compares these, under the netmask, with each interface
 * entry that qualifies. Nothing is kept between calls. A text that can't be read or an interface
 * list that is missing gives no value or false, not an error.
 */
#include "phone/nearby/nearby_network.hpp"
#include "base/bytes.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>

namespace valtric::phone::nearby {
namespace {

// The four bytes are in network order, so index 0 is the first number of the dotted quad;
// refusedIPv4 and contains rely on that.
std::optional<base::Bytes> ipv4(const std::string& text) {
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&parsed);
  return base::Bytes(bytes, bytes + sizeof parsed);
}

// inet_pton knows no zones, so the caller cuts off "%" and what follows first.
std::optional<in6_addr> ipv6(const std::string& text) {
  in6_addr parsed{};
  if (inet_pton(AF_INET6, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed;
}

std::string textOf(const in6_addr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &address, text, sizeof text);
  return text;
}

// With keepEmpty the empty pieces count, so "fe80::a%" gives two and canonical can tell it from
// "fe80::a"; there is then at least one piece, even for an empty text.
std::vector<std::string> split(std::string_view text, bool keepEmpty) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find('%', at);
    std::string piece(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (keepEmpty || !piece.empty()) pieces.push_back(std::move(piece));
    if (end == std::string_view::npos) return pieces;
    at = end + 1;
  }
}

std::optional<std::uint32_t> decimal(const std::string& text) {
  std::uint32_t number = 0;
  const char* end = text.data() + text.size();
  // from_chars would stop quietly at the first other character, so the digits are checked
  // beforehand.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  auto [stop, error] = std::from_chars(text.data(), end, number);
  // A number above 32 bits, such as 4294967296, ends here and gives nothing.
  if (error != std::errc() || stop != end) return std::nullopt;
  return number;
}

// A zone as an interface number: decimal digits, else an interface's name.
unsigned zoneIndex(const std::string& zone) {
  // "0" is a number too and returns 0, which stands for no interface, like the 0 of if_nametoindex
  // for an unknown name.
  if (auto number = decimal(zone)) return *number;
  return zone.empty() ? 0 : if_nametoindex(zone.c_str());
}

// An interface entry the local networks are read from: up, neither loopback
// nor point-to-point, and a wired, Wi-Fi or bridge interface.
bool considered(const platform::InterfaceAddress& entry) {
  if (entry.address.empty() || entry.netmask.empty()) return false;
  // One comparison asks for IFF_UP set and the other two flags clear.
  if ((entry.flags & (IFF_UP | IFF_LOOPBACK | IFF_POINTOPOINT)) != IFF_UP) return false;
  return entry.kind != platform::InterfaceKind::other;
}

// Loopback, the 0 block, and everything from 224 up: multicast, reserved and broadcast.
bool refusedIPv4(const base::Bytes& a) { return a[0] == 127 || a[0] == 0 || a[0] >= 224; }

}  // namespace

std::optional<std::string> NearbyNetwork::canonical(std::string_view text) {
  const std::string whole(text);
  if (auto v4 = ipv4(whole)) {
    char rendered[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, v4->data(), rendered, sizeof rendered);
    // The text must be exactly what the system would write, so another spelling of an IPv4 address
    // is not accepted. It falls through to the IPv6 parser, which refuses it.
    if (whole == rendered) return whole;
  }
  const auto pieces = split(text, true);
  if (pieces.empty() || pieces.size() > 2) return std::nullopt;
  const auto address = ipv6(pieces[0]);
  // A mapped address would give an IPv4 host a second text.
  if (!address || IN6_IS_ADDR_V4MAPPED(&*address)) return std::nullopt;
  // Every link has its own fe80:: range, so the address means nothing without an interface. The
  // name becomes a number: "FE80::A%lo" gives "fe80::a%1" where lo is interface 1.
  if (IN6_IS_ADDR_LINKLOCAL(&*address)) {
    if (pieces.size() < 2) return std::nullopt;
    const unsigned index = zoneIndex(pieces[1]);
    if (index == 0) return std::nullopt;
    return textOf(*address) + "%" + std::to_string(index);
  }
  if (pieces.size() == 2) return std::nullopt;
  return textOf(*address);
}

bool NearbyNetwork::contains(const std::vector<std::uint8_t>& address, const std::vector<std::uint8_t>& network,
                             const std::vector<std::uint8_t>& mask) {
  if (address.empty() || address.size() != network.size() || address.size() != mask.size()) return false;
  // An all-zero mask would match every address.
  if (std::all_of(mask.begin(), mask.end(), [](std::uint8_t b) { return b == 0; })) return false;
  // onLAN passes the interface's own address as the network, so this is what keeps the computer
  // from being its own peer.
  if (address == network) return false;
  for (std::size_t i = 0; i < address.size(); ++i)
    if ((address[i] & mask[i]) != (network[i] & mask[i])) return false;
  return true;
}

bool NearbyNetwork::onLAN(std::string_view text) { return onLAN(text, platform::interfaceAddresses()); }

bool NearbyNetwork::onLAN(std::string_view text,
                          const std::optional<std::vector<platform::InterfaceAddress>>& interfaces) {
  const auto form = canonical(text);
  if (!form) return false;
  const auto pieces = split(*form, false);
  if (pieces.empty()) return false;
  base::Bytes target;
  bool linkLocal = false;
  std::optional<std::uint32_t> zone;
  if (auto v4 = ipv4(*form)) {
    if (refusedIPv4(*v4)) return false;
    target = *v4;
  } else if (auto v6 = ipv6(pieces[0])) {
    if (IN6_IS_ADDR_LOOPBACK(&*v6) || IN6_IS_ADDR_MULTICAST(&*v6)) return false;
    target.assign(v6->s6_addr, v6->s6_addr + 16);
    linkLocal = IN6_IS_ADDR_LINKLOCAL(&*v6);
    // canonical has already turned an interface name into its number, so digits are all that can
    // stand here.
    if (pieces.size() > 1) zone = decimal(pieces[1]);
  } else {
    return false;
  }
  if (!interfaces || interfaces->empty()) return false;
  for (const auto& entry : *interfaces) {
    // Four bytes against sixteen: the size keeps IPv4 and IPv6 apart, and contains needs equal
    // lengths.
    if (!considered(entry) || entry.address.size() != target.size()) continue;
    // A copy, because the scope bytes may be cleared below.
    base::Bytes network = entry.address;
    if (linkLocal) {
      // The entry must be on the interface the zone names and be link-local itself: 0xfe, then the
      // top two bits 10, which is fe80::/10.
      if (!zone || *zone != entry.index || network[0] != 0xfe || (network[1] & 0xc0) != 0x80) continue;
      // The scope the system may embed in a link-local interface address.
      network[2] = network[3] = 0;
    }
    if (contains(target, network, entry.netmask)) return true;
  }
  return false;
}

}  // namespace valtric::phone::nearby
