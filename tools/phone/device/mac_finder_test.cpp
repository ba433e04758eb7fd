/*
 * Runs the Mac search against a scripted DNS-SD, so no daemon or network is needed. ListedDnsSd
 * hands out a browser that replays the test's list as events through the search's own dispatch,
 * and the search under test then runs them while it waits. The tests check which services are
 * listed, under what name and address, and that a failed search differs from an empty one.
 */
#include "tools/phone/device/mac_finder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/dnssd/fake_dnssd.hpp"

namespace tools::phone::device {
namespace {

namespace dnssd = valtric::platform::dnssd;
using valtric::testing::FakeService;
using valtric::testing::socketAddress;
using valtric::testing::txtRecord;

// A DNS-SD whose search finds what the test lists, each answered at once.
class ListedDnsSd final : public dnssd::DnsSd {
 public:
  // One scripted service: a port of -1 with no addresses stands for one that never resolves, and
  // `removed` makes it disappear again in the same search.
  struct Listed {
    std::string name;
    int port;
    std::vector<dnssd::Bytes> addresses;
    std::optional<dnssd::Bytes> txt;
    bool removed = false;
  };
  std::vector<Listed> listed;
  bool fails = false;
  // The type last searched for, kept so that a test can check what was asked.
  std::string type;

  std::unique_ptr<dnssd::Browser> browser(dnssd::Dispatch dispatch) override {
    return std::make_unique<Browser>(*this, std::move(dispatch));
  }
  dnssd::RegisterResult registerService(const dnssd::Announcement&, dnssd::RegisterReply) override {
    return {dnssd::kUnknown, nullptr};
  }

 private:
  class Browser final : public dnssd::Browser {
   public:
    Browser(ListedDnsSd& owner, dnssd::Dispatch dispatch) : owner_(owner), dispatch_(std::move(dispatch)) {}
    // Events are queued and not delivered here, so search() returns before the delegate hears of
    // anything. The list is replayed with new services at each search, which lets one ListedDnsSd
    // serve several.
    void search(const std::string& type, const std::string&, Delegate* delegate) override {
      owner_.type = type;
      if (owner_.fails) return dispatch_([delegate] { delegate->didNotSearch(); });
      for (const auto& l : owner_.listed) {
        auto service = std::make_shared<FakeService>(l.name);
        dispatch_([delegate, service] { delegate->found(service); });
        service->answer(dispatch_, l.port, l.addresses, l.txt);
        // Queued after the find, since the removal of a name not yet known would be ignored and
        // the service would then stay.
        if (l.removed) dispatch_([delegate, name = l.name] { delegate->removed(name); });
      }
    }
    void stop() override {}

   private:
    ListedDnsSd& owner_;
    dnssd::Dispatch dispatch_;
  };
};

// Short waits keep the tests quick: 0.3 seconds for a first Mac, then 0.1 more for others.
constexpr FinderTimes kQuick{0.3, 0.1};

// Four services go in and two come out: "unresolved" has no port and "gone" is withdrawn. "9f8e"
// sorts before "Studio" because digits come before letters, although it is listed second.
TEST(MacFinder, ListsTheAnnouncedMacsByNameWithTheAddressOfThePhonesKind) {
  ListedDnsSd dnssd;
  dnssd.listed = {
      {"0a1b",
       50123,
       {socketAddress("fe80::1", 50123, 99), socketAddress("192.0.2.1", 50123)},
       txtRecord({"name=Studio"})},
      {"9f8e", 50200, {socketAddress("192.0.2.7", 50200)}, txtRecord({"flags=1"})},
      {"unresolved", -1, {}, std::nullopt},
      {"gone", 50300, {socketAddress("192.0.2.9", 50300)}, std::nullopt, true},
  };
  auto macs = findMacs(dnssd, false, kQuick);
  EXPECT_EQ(dnssd.type, "_remotepairing-pairable-host._tcp");
  ASSERT_EQ(macs.size(), 2u);
  EXPECT_EQ(describe(macs[0]), "9f8e at 192.0.2.7:50200") << "no announced name: the instance's";
  EXPECT_EQ(describe(macs[1]), "Studio at 192.0.2.1:50123");
  // The same list searched for IPv6 still gives two Macs: "9f8e" has only an IPv4 address and
  // keeps it, while "Studio" changes to its IPv6 one.
  auto fromIPv6 = findMacs(dnssd, true, kQuick);
  ASSERT_EQ(fromIPv6.size(), 2u);
  EXPECT_EQ(fromIPv6[1].endpoint.address().to_v6().scope_id(), 99u);
  EXPECT_EQ(describe(fromIPv6[1]), "Studio at [fe80::1%99]:50123");
}

TEST(MacFinder, NoMacIsEmptyAndNoDaemonSaysSo) {
  ListedDnsSd dnssd;
  // With nothing listed, the search waits out the full 0.3 seconds before it answers with an empty
  // list.
  EXPECT_TRUE(findMacs(dnssd, false, kQuick).empty());
  dnssd.fails = true;
  try {
    findMacs(dnssd, false, kQuick);
    ADD_FAILURE() << "a search that cannot be made is no empty answer";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("avahi-daemon"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace tools::phone::device
