#include "platform/network_interfaces.hpp"

#include <net/if.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/platform/private_network.hpp"

namespace valtric::platform {
namespace {

TEST(InterfaceKinds, ReadFromWhatTheKernelReports) {
  char pattern[] = "/tmp/valtric-sysfs-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  struct Case {
    const char* name;
    int type;
    std::vector<const char*> entries;
    InterfaceKind kind;
  };
  const Case cases[] = {
      {"eth0", 1, {"device"}, InterfaceKind::wired},
      {"wlp2s0", 1, {"device", "wireless"}, InterfaceKind::wifi},
      {"wlan1", 1, {"device", "phy80211"}, InterfaceKind::wifi},
      {"br0", 1, {"bridge"}, InterfaceKind::bridge},
      {"veth1", 1, {}, InterfaceKind::other},
      {"tap0", 1, {"tun_flags"}, InterfaceKind::other},
      {"lo", 772, {}, InterfaceKind::other},
      {"tailscale0", 65534, {"tun_flags"}, InterfaceKind::other},
      {"en0", 65534, {"device"}, InterfaceKind::other},  // the name says nothing
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(root / c.name);
    std::ofstream(root / c.name / "type") << c.type << "\n";
    for (const char* entry : c.entries) std::filesystem::create_directories(root / c.name / entry);
    EXPECT_EQ(interfaceKind(root, c.name), c.kind) << c.name;
  }
  EXPECT_EQ(interfaceKind(root, "missing"), InterfaceKind::other);
  std::filesystem::remove_all(root);
}

TEST(InterfaceAddresses, ListsANamespacesInterfacesWithTheirKinds) {
  std::vector<InterfaceAddress> found;
  const std::string reason =
      testing::inPrivateNetwork({"ip link add br0 type bridge", "ip link add v0 type veth peer name v1",
                                 "ip link set br0 up", "ip addr add 192.0.2.1/24 dev br0",
                                 "ip addr add 198.51.100.1/25 dev v0", "ip -6 addr add 2001:db8::1/64 dev br0 nodad"},
                                [&] {
                                  auto list = interfaceAddresses();
                                  ASSERT_TRUE(list);
                                  found = *list;
                                  for (const auto& entry : found)
                                    EXPECT_EQ(entry.index, if_nametoindex(entry.name.c_str())) << entry.name;
                                });
  if (!reason.empty()) GTEST_SKIP() << reason;
  auto entry = [&](const std::string& name, int family) -> const InterfaceAddress* {
    for (const auto& e : found)
      if (e.name == name && e.family == family) return &e;
    return nullptr;
  };
  const auto* bridge = entry("br0", AF_INET);
  ASSERT_NE(bridge, nullptr);
  EXPECT_EQ(bridge->address, (std::vector<std::uint8_t>{192, 0, 2, 1}));
  EXPECT_EQ(bridge->netmask, (std::vector<std::uint8_t>{255, 255, 255, 0}));
  EXPECT_EQ(bridge->kind, InterfaceKind::bridge);
  EXPECT_TRUE(bridge->flags & IFF_UP);
  const auto* bridge6 = entry("br0", AF_INET6);
  ASSERT_NE(bridge6, nullptr);
  EXPECT_EQ(bridge6->netmask,
            (std::vector<std::uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}));
  const auto* veth = entry("v0", AF_INET);
  ASSERT_NE(veth, nullptr);
  EXPECT_EQ(veth->netmask, (std::vector<std::uint8_t>{255, 255, 255, 128}));
  EXPECT_EQ(veth->kind, InterfaceKind::other);
  EXPECT_FALSE(veth->flags & IFF_UP);
}

}  // namespace
}  // namespace valtric::platform
