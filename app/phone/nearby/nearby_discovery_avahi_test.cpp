// Nearby discovery against a real avahi-daemon in a namespace of the test's own: a phone
// announced with avahi-publish is found, resolved, recognised and chosen.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/headless_run_loop.hpp"
#include "phone/nearby/nearby_discovery.hpp"
#include "phone/nearby/nearby_network.hpp"
#include "tests/support/dnssd/avahi_namespace.hpp"

namespace valtric::phone::nearby {
namespace {

constexpr const char* kIdentifier = "0A1B2C3D-4E5F-3A7B-8C9D-0E1F2A3B4C5D";
constexpr const char* kTag = "Q2hlY2s=";

// The interface list as the namespace's own programs see it.
std::optional<std::vector<platform::InterfaceAddress>> namespaceInterfaces(pid_t inside) {
  std::optional<std::vector<platform::InterfaceAddress>> list;
  // setns moves only the calling thread into another network namespace, so a thread of its own
  // does it and the test's thread stays where it was. The join ends that thread before the list is
  // read.
  std::thread([&] {
    const int net = ::open(("/proc/" + std::to_string(inside) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    // sysfs shows the network namespace it was mounted in, so after setns the class directory is
    // still read through the helper's root.
    if (net >= 0 && ::setns(net, CLONE_NEWNET) == 0)
      list = platform::interfaceAddresses("/proc/" + std::to_string(inside) + "/root/sys/class/net");
    if (net >= 0) ::close(net);
  }).join();
  // Stays empty when the namespace file can't be opened or entered.
  return list;
}

TEST(NearbyDiscoveryAvahi, FindsAndChoosesThePhoneAvahiPublishAnnounces) {
  auto& ns = testing::AvahiNamespace::shared();
  if (!ns.available()) GTEST_SKIP() << ns.reason();
  // Both addresses go to one host name, which the service below points at with -H, so one instance
  // should resolve to two addresses.
  auto v4 = ns.start("/usr/bin/avahi-publish", {"-a", "-R", "ann-phone.local", "192.0.2.2"});
  auto v6 = ns.start("/usr/bin/avahi-publish", {"-a", "-R", "ann-phone.local", "2001:db8::2"});
  auto phone =
      ns.start("/usr/bin/avahi-publish", {"-s", "-H", "ann-phone.local", "Ann’s iPhone", "_remotepairing._tcp", "49152",
                                          std::string("identifier=") + kIdentifier, std::string("authTag=") + kTag});
  // avahi-publish reports this once the service is registered; browsing earlier would spend the
  // deadline below on its start.
  ASSERT_TRUE(phone->waitForErr("Established", std::chrono::seconds(8))) << phone->err();

  auto api = std::make_shared<device::BrApi>();
  api->pairingRecognizes = [](const std::uint8_t*, std::size_t length, const char* identifier, const char* tag) {
    // Any 16-byte key will do: this shows that the base64 data below, 24 characters with two of
    // padding, reached the library as 16 bytes.
    return length == 16 && std::string(identifier) == kIdentifier && std::string(tag) == kTag;
  };
  base::HeadlessRunLoop loop;
  NearbyDiscovery discovery(api, platform::dnssd::systemDnsSd(), loop);
  const std::string record =
      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>alt_irk</key>"
      "<data>QkJCQkJCQkJCQkJCQkJCQg==</data></dict></plist>";
  discovery.setPairing({record.begin(), record.end()});
  discovery.start();
  // The state can be "matched" with only one address in, so the wait is for both addresses on one
  // record.
  auto bothAddresses = [&] {
    for (const auto& r : discovery.records())
      if (std::count(r.addresses.begin(), r.addresses.end(), "192.0.2.2") &&
          std::count(r.addresses.begin(), r.addresses.end(), "2001:db8::2"))
        return true;
    return false;
  };
  // Events reach the discovery only while the loop runs, so it runs in slices of 50 ms, for at
  // most 8 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (!bothAddresses() && std::chrono::steady_clock::now() < deadline) loop.runFor(0.05);
  ASSERT_TRUE(bothAddresses());
  EXPECT_EQ(discovery.state(), "matched");

  const auto interfaces = namespaceInterfaces(ns.helperPid());
  ASSERT_TRUE(interfaces);
  // Without a hint the IPv4 address wins over the IPv6 one.
  const auto chosen = NearbyDiscovery::resolve(
      std::nullopt, discovery.records(), [&](const std::string& a) { return NearbyNetwork::onLAN(a, interfaces); });
  EXPECT_EQ(chosen, (NearbyDevice{"192.0.2.2", 49152, "Ann’s iPhone"}));
  // The hint only picks the address: its port 1 gives way to the announced 49152, and the name
  // comes from the record.
  const auto hinted =
      NearbyDiscovery::resolve(NearbyDevice{"2001:db8::2", 1, std::nullopt}, discovery.records(),
                               [&](const std::string& a) { return NearbyNetwork::onLAN(a, interfaces); });
  EXPECT_EQ(hinted, (NearbyDevice{"2001:db8::2", 49152, "Ann’s iPhone"}));

  phone.reset();
  // The withdrawal arrives as an event too, and with no service left the state falls back to
  // "searching".
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  while (discovery.state() != "searching" && std::chrono::steady_clock::now() < gone) loop.runFor(0.05);
  EXPECT_EQ(discovery.state(), "searching");
}

}  // namespace
}  // namespace valtric::phone::nearby
