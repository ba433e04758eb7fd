/*
 * Checks the address functions over tables of texts and bytes, then once against real interfaces.
 * The LAN check mostly runs over an interface list built by hand, where each entry has its own
 * reason to count or not, so the results don't depend on the computer's network. The last test
 * sets up a bridge and a veth pair in a private network namespace and sends texts through
 * canonical and then onLAN, as a caller would; where no such namespace can be made, it is skipped.
 */
#include "phone/nearby/nearby_network.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "base/bytes.hpp"
#include "tests/support/platform/private_network.hpp"

namespace valtric::phone::nearby {
namespace {

using platform::InterfaceAddress;
using platform::InterfaceKind;

TEST(NearbyNetwork, CanonicalTexts) {
  // No value means refused. Zeros in front are refused in IPv4, not rewritten, while "%007"
  // becomes "%7", since a zone is read as a number.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"192.168.1.20", "192.168.1.20"},
      {"192.168.001.20", std::nullopt},
      {"1.2.3", std::nullopt},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"2001:db8::1%1", std::nullopt},
      {"FE80::A%lo", "fe80::a%1"},  // lo is interface 1 in every namespace
      {"fe80::a%1", "fe80::a%1"},
      {"fe80::a%007", "fe80::a%7"},
      {"fe80::a", std::nullopt},
      {"fe80::a%", std::nullopt},
      {"fe80::a%0", std::nullopt},
      {"fe80::a%no-such-interface", std::nullopt},
      {"fe80::a%1%2", std::nullopt},
      {"::ffff:192.0.2.1", std::nullopt},
      {"::1", "::1"},
      {"", std::nullopt},
      {"phone.local", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(NearbyNetwork::canonical(text), expected) << text;
}

TEST(NearbyNetwork, ContainsPeersOfANetworkOnly) {
  struct Case {
    base::Bytes address, network, mask;
    bool expected;
  };
  const Case cases[] = {
      {{192, 168, 1, 20}, {192, 168, 1, 1}, {255, 255, 255, 0}, true},
      {{192, 168, 2, 20}, {192, 168, 1, 1}, {255, 255, 255, 0}, false},
      {{192, 168, 1, 1}, {192, 168, 1, 1}, {255, 255, 255, 0}, false},  // the interface's own address
      {{192, 168, 1, 20}, {192, 168, 1, 1}, {0, 0, 0, 0}, false},
      {{192, 168, 1, 20}, {192, 168, 1, 1}, {255, 255, 255}, false},
      {{}, {}, {}, false},
      {{10, 0, 0, 200}, {10, 0, 0, 129}, {255, 255, 255, 128}, true},
      {{10, 0, 0, 100}, {10, 0, 0, 129}, {255, 255, 255, 128}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(NearbyNetwork::contains(c.address, c.network, c.mask), c.expected);
}

InterfaceAddress entry(std::string name, unsigned index, base::Bytes address, base::Bytes mask, InterfaceKind kind,
                       unsigned flags = IFF_UP | IFF_RUNNING) {
  // The family is read from the size before the address is moved from; the parts of a braced list
  // are evaluated from left to right.
  return {std::move(name),    index,           flags, address.size() == 4 ? AF_INET : AF_INET6,
          std::move(address), std::move(mask), kind};
}

// Writes an address by its first bytes and its last one, with zeros between: {0xfe, 0x80} and 1
// give fe80::1. The head may have at most 15 bytes, or resize would cut it.
base::Bytes v6(std::initializer_list<std::uint8_t> head, std::uint8_t last) {
  base::Bytes b(head);
  b.resize(15, 0);
  b.push_back(last);
  return b;
}

TEST(NearbyNetwork, OnLanOverAnInterfaceList) {
  // A /64: eight full bytes, then eight empty ones.
  const base::Bytes mask64 = {255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  // The first three IPv4 entries count as local networks. The next four don't: a tunnel of kind
  // other, a point-to-point link, an interface that is down, and loopback. Their networks don't
  // overlap, so a wrong result points to one entry.
  const std::vector<InterfaceAddress> list = {
      entry("eth0", 2, {192, 168, 1, 10}, {255, 255, 255, 0}, InterfaceKind::wired),
      entry("wlan0", 3, {10, 1, 0, 10}, {255, 255, 0, 0}, InterfaceKind::wifi),
      entry("br0", 4, {172, 20, 0, 1}, {255, 255, 0, 0}, InterfaceKind::bridge),
      entry("tun0", 5, {100, 64, 0, 1}, {255, 192, 0, 0}, InterfaceKind::other),
      entry("eth1", 6, {192, 168, 7, 1}, {255, 255, 255, 0}, InterfaceKind::wired, IFF_UP | IFF_POINTOPOINT),
      entry("eth2", 7, {192, 168, 8, 1}, {255, 255, 255, 0}, InterfaceKind::wired, 0),
      entry("lo", 1, {127, 0, 0, 1}, {255, 0, 0, 0}, InterfaceKind::other, IFF_UP | IFF_LOOPBACK),
      entry("eth0", 2, v6({0x20, 0x01, 0x0d, 0xb8}, 1), mask64, InterfaceKind::wired),
      entry("eth0", 2, v6({0xfe, 0x80}, 1), mask64, InterfaceKind::wired),
      entry("wlan0", 3, v6({0xfe, 0x80, 0x00, 0x03}, 1), mask64, InterfaceKind::wifi),  // scope embedded
  };
  // "fe80::5%3" is true only because the 00 03 embedded in the entry for wlan0 is cleared before
  // comparing; the mask covers those bytes. "fe80::5%4" is false because br0 has no link-local
  // entry, though others do.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"192.168.1.20", true}, {"192.168.1.10", false},                         // the computer's own address
      {"10.1.200.3", true},   {"172.20.5.5", true},    {"100.64.0.7", false},  // a tunnel's network
      {"192.168.7.2", false}, {"192.168.8.2", false},  {"127.0.0.2", false},   {"224.0.0.251", false},
      {"0.1.2.3", false},     {"240.0.0.1", false},    {"192.168.9.9", false}, {"2001:db8::5", true},
      {"2001:db9::5", false}, {"fe80::5%2", true},     {"fe80::5%3", true},    {"fe80::5%4", false},
      {"fe80::5", false},     {"ff02::fb", false},     {"::1", false},         {"not an address", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(NearbyNetwork::onLAN(text, list), expected) << text;
  // A list that could not be read and an empty one both mean no, even for an address that was
  // local above.
  EXPECT_FALSE(NearbyNetwork::onLAN("192.168.1.20", std::nullopt));
  EXPECT_FALSE(NearbyNetwork::onLAN("192.168.1.20", std::vector<InterfaceAddress>{}));
}

// The whole road through getifaddrs and /sys in a namespace of the test's own.
TEST(NearbyNetwork, OnLanReadsTheSystemsInterfaces) {
  std::map<std::string, bool> seen;
  // An empty reason means the commands and the function ran. nodad skips duplicate address
  // detection, so the bridge's IPv6 address can be used at once.
  const std::string reason = testing::inPrivateNetwork(
      {"ip link add br0 type bridge", "ip link add v0 type veth peer name v1", "ip link set br0 up",
       "ip link set v0 up", "ip addr add 192.0.2.1/24 dev br0", "ip addr add 198.51.100.1/24 dev v0",
       "ip -6 addr add fe80::1/64 dev br0 nodad"},
      [&] {
        for (const std::string text : {"192.0.2.7", "192.0.2.1", "198.51.100.7", "fe80::2%br0", "fe80::2%v0"}) {
          // Has to run inside the namespace too: br0 and v0 exist only there, and canonical looks
          // their numbers up by name.
          const auto form = NearbyNetwork::canonical(text);
          seen[text] = form && NearbyNetwork::onLAN(*form);
        }
      });
  // Comes before the comparison, as the map holds no results when the namespace could not be made.
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::map<std::string, bool> expected = {{"192.0.2.7", true},
                                                {"192.0.2.1", false},
                                                {"198.51.100.7", false},  // a veth is no local network
                                                {"fe80::2%br0", true},
                                                {"fe80::2%v0", false}};
  // Comparing whole maps also catches a text that was never tried, since its key would be absent.
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace valtric::phone::nearby
