/*
 * Dials the link from chosen source addresses inside a private network namespace, to check which
 * callers each listener takes and that both pipes of a session must share a route. Each test hands
 * a body to onRoutes, which starts a link on the system's ports and then runs the body. The body
 * opens its phone connections with dial and reads the link's answers and recorded events.
 */
#include <gtest/gtest.h>

#include "live/live_link.hpp"
#include "tests/support/live/link_harness.hpp"
#include "tests/support/live/own_network.hpp"

namespace valtric::live {
namespace {

using testing::LinkHarness;
using testing::sessionId;
using tools::phone::orrin_app::LivePhone;

constexpr const char* mac = "100.64.0.1";
constexpr const char* phone = "100.100.0.2";
constexpr const char* stranger = "100.100.0.3";
constexpr const char* wifi = "192.0.2.1";
// The Mac's and the phone's tailnet IPv6 addresses.
constexpr const char* mac6 = "fd7a:115c:a1e0::1";
constexpr const char* phone6 = "fd7a:115c:a1e0::2";

// In a namespace of the test's own, with the system's ports: the Mac's
// Tailscale address, the paired phone's, another Tailscale peer's, a local
// network address, and the Mac's and the phone's tailnet IPv6 addresses.
void onRoutes(const std::function<void(LinkHarness&)>& body) {
  auto failure = testing::inOwnNetwork({mac, phone, stranger, wifi, mac6, phone6}, [&] {
    LinkHarness h;
    h.config = {mac, phone, "Mac", testing::testSecret};
    // Replaces the harness's listening options with the defaults: ports 8423 and 8422, which the
    // tests dial by number, and loopback refused.
    h.listening = {};
    h.listen();
    body(h);
  });
  // A namespace that can't be set up skips the test instead of failing it.
  if (!failure.empty()) GTEST_SKIP() << failure;
}

// Every caller presents the same test key, so a refusal in these tests comes from the addresses
// and not from the handshake.
std::unique_ptr<LivePhone> dial(const std::string& from, const std::string& to, std::uint16_t port) {
  LivePhone::Options options;
  options.key = testing::testKey();
  options.source = from;
  options.readTimeout = 2;
  return std::make_unique<LivePhone>(to, port, options);
}

TEST(LiveLinkRoutes, TailscaleTakesOnlyThePairedPhone) {
  onRoutes([](LinkHarness& h) {
    EXPECT_EQ(h.events().routes.back(), std::pair(false, true)) << "Tailscale listens; Wi-Fi is not advertised";
    EXPECT_FALSE(dial(stranger, mac, 8422)->ready()) << "another Tailscale peer";
    EXPECT_FALSE(dial(mac, mac, 8422)->ready()) << "the Mac itself";
    auto control = dial(phone, mac, 8422);
    auto pictures = dial(phone, mac, 8422);
    ASSERT_TRUE(control->ready()) << control->failure();
    control->hello(HelloMode::newControl, sessionId(3));
    pictures->hello(HelloMode::newPicture, sessionId(3));
    // Once both pipes are in, each gets one byte back: 0 on the control pipe, 1 on the picture
    // pipe.
    EXPECT_EQ(control->readByte(), 0);
    EXPECT_EQ(pictures->readByte(), 1);
    ASSERT_TRUE(h.waitFor([](auto& e) { return e.connected == 1; }));
    EXPECT_TRUE(h.link->usingTailscale());
    // Over Tailscale there is no local peer; the Wi-Fi test below gets the phone's address here.
    EXPECT_FALSE(h.link->localPeer());
  });
}

TEST(LiveLinkRoutes, WifiListenerRefusesLoopbackAndTailscaleAndTakesTheLocalNetwork) {
  onRoutes([](LinkHarness& h) {
    EXPECT_FALSE(dial("127.0.0.1", "127.0.0.1", 8423)->ready()) << "loopback";
    EXPECT_FALSE(dial(phone, mac, 8423)->ready()) << "over the Tailscale address";
    EXPECT_FALSE(dial(phone6, mac6, 8423)->ready()) << "over the tailnet IPv6 address";
    auto control = dial(wifi, wifi, 8423);
    auto pictures = dial(wifi, wifi, 8423);
    ASSERT_TRUE(control->ready()) << control->failure();
    control->hello(HelloMode::newControl, sessionId(4));
    pictures->hello(HelloMode::newPicture, sessionId(4));
    EXPECT_EQ(control->readByte(), 0);
    ASSERT_TRUE(h.waitFor([](auto& e) { return e.connected == 1; }));
    EXPECT_FALSE(h.link->usingTailscale());
    EXPECT_EQ(h.link->localPeer(), wifi);
  });
}

TEST(LiveLinkRoutes, OneSessionCannotMixRoutes) {
  onRoutes([](LinkHarness&) {
    auto control = dial(wifi, wifi, 8423);
    control->hello(HelloMode::newControl, sessionId(5));
    // The session id matches, but this pipe comes in through the other listener, so it is closed
    // while the control pipe stays pending.
    auto pictures = dial(phone, mac, 8422);
    pictures->hello(HelloMode::newPicture, sessionId(5));
    EXPECT_TRUE(pictures->endedByMac());
    auto sibling = dial(wifi, wifi, 8423);
    sibling->hello(HelloMode::newPicture, sessionId(5));
    EXPECT_EQ(control->readByte(), 0) << "the first pipe kept waiting for a sibling on its own route";
  });
}

}  // namespace
}  // namespace valtric::live
