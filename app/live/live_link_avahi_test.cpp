/*
 * Runs a real link against the Avahi daemon in a private namespace and checks that its
 * advertisement appears with the right name and port, then goes away when the link is destroyed.
 */
#include <gtest/gtest.h>

#include "live/live_link.hpp"
#include "tests/support/dnssd/avahi_namespace.hpp"
#include "tests/support/live/link_harness.hpp"

namespace valtric::live {
namespace {

// The link's advertisement through the system's DNS-SD (Avahi), as
// avahi-browse sees it in a namespace of the test's own.
TEST(LiveLinkAvahi, AdvertisementIsSeenByAvahiBrowseAndWithdrawnAtTheEnd) {
  auto& ns = valtric::testing::AvahiNamespace::shared();
  if (!ns.available()) GTEST_SKIP() << ns.reason();
  testing::LinkHarness h;
  auto watcher = ns.watch("_deruravivev._tcp");
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<bool, bool>> routes;
  LiveLink::Callbacks callbacks;
  callbacks.onRoutes = [&](bool local, bool remote) {
    std::lock_guard guard(lock);
    routes.emplace_back(local, remote);
    changed.notify_all();
  };
  // Declared after the mutex, condition variable and vector that its callback captures by
  // reference, so a failed assertion that returns early destroys the link before them.
  auto link = std::make_unique<LiveLink>(h.config, callbacks, h.time, h.listening);
  link->start();
  {
    std::unique_lock guard(lock);
    // The callback runs on the link's queue, so the test waits here until the Wi-Fi route is up
    // before it browses.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(8),
                                 [&] { return !routes.empty() && routes.back() == std::pair(true, false); }));
  }
  std::string out = ns.run("/usr/bin/avahi-browse", {"-rpct", "_deruravivev._tcp"});
  std::string expected = ";" + h.config.serviceName() + ";_deruravivev._tcp;local;";
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_NE(out.find(";" + std::to_string(link->nearbyPort()) + ";"), std::string::npos) << out;
  ASSERT_TRUE(watcher->waitForErr("+;")) << watcher->err();
  link.reset();
  ASSERT_TRUE(watcher->waitForErr("\n-;")) << watcher->err();
  // The search starts at the removal line, so the earlier "+;" line for the same name can't
  // satisfy it.
  EXPECT_NE(watcher->err().find(";" + h.config.serviceName() + ";", watcher->err().find("\n-;")), std::string::npos)
      << watcher->err();
}

}  // namespace
}  // namespace valtric::live
