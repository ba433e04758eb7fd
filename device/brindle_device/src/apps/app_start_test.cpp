// Launch and activation against an app service of our own, through the exports.
#include "apps/app_start.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "apps/app_frame.hpp"
#include "brindle_device.h"
#include "plist/codec.hpp"
#include "frame/lifetime.hpp"
#include "tests/support/brindle/app_service_peer.hpp"
#include "tests/support/brindle/own_device.hpp"
#include "tests/support/brindle/service_pipes.hpp"

namespace brindle_device::apps {

using namespace frame;

namespace {

using namespace std::chrono_literals;
using testing::AppServicePeer;
using testing::OwnDevice;
using testing::Replaced;
using testing::ServedPorts;
using testing::ServicePipes;
using testing::ShortTimes;
using testing::take;
using testing::XPCDictionary;
using testing::XPCObject;

constexpr std::uint16_t kAppPort = 53200;
constexpr const char* kAppService = "com.apple.coredevice.appservice";

// Serves a simulated app service on one port and shortens the time limits, so that timeouts can be
// waited for. Each test makes its own device from link(), whose service table leads to that port.
class AppStart : public ::testing::Test {
 protected:
  AppStart() { ports->serve(kAppPort, apps->serving()); }

  static Link link() {
    Link l;
    l.services = ServicePipes::table({{kAppService, kAppPort}});
    return l;
  }

  // In the order of AppTimes: launch 1 s, activation 300 ms, installation base 1 s with nothing
  // per MiB, stopping processes 1 s. Launch and activation must differ clearly for the timeout
  // test to tell them apart.
  ShortTimes<AppTimes> times_{app_times(), AppTimes{1'000ms, 300ms, 1'000ms, 0ms, 1'000ms}};
  ServedPorts ports;
  std::shared_ptr<AppServicePeer> apps = std::make_shared<AppServicePeer>();
};

const XPCObject* member(const XPCDictionary& d, const char* key) { return d.find(key); }

TEST_F(AppStart, LaunchAndActivateSendOneRequestThatDiffersOnlyInEndingTheRunningCopy) {
  OwnDevice device(link());
  apps->pid = 77;
  EXPECT_EQ(take(br_device_launch(device, "com.example.app")), R"({"ok":true,"pid":77})");
  EXPECT_EQ(take(br_device_activate(device, "com.example.app")), R"({"ok":true,"pid":77})");
  // Fatal on a mismatch, because both requests are indexed below.
  ASSERT_EQ(apps->launches.size(), 2u);

  const XPCDictionary& launch = apps->launches[0];
  const XPCDictionary* options = member(launch, "options")->get<XPCDictionary>();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(*member(*options, "terminateExisting")->get<bool>(), true);
  EXPECT_EQ(*member(*options, "startStopped")->get<bool>(), false);
  EXPECT_EQ(*member(*options, "standardIOUsesPseudoterminals")->get<bool>(), true);
  EXPECT_TRUE(member(*options, "arguments")->get<testing::XPCArray>()->empty());
  EXPECT_TRUE(member(*options, "environmentVariables")->get<XPCDictionary>()->empty());
  const XPCDictionary* user = member(*options, "user")->get<XPCDictionary>();
  EXPECT_EQ(*member(*user, "active")->get<bool>(), true);
  // The platform options travel as property-list bytes inside the request. They are decoded before
  // comparing, so the test requires an empty dictionary without fixing its encoding.
  const pelorus::xpc::XPCData* platform = member(*options, "platformSpecificOptions")->get<pelorus::xpc::XPCData>();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(pelorus::plist::from_bytes(platform->bytes), pelorus::plist::Value(pelorus::plist::Dictionary{}));
  const XPCDictionary* specifier = member(launch, "applicationSpecifier")->get<XPCDictionary>();
  const XPCDictionary* bundle = member(*specifier, "bundleIdentifier")->get<XPCDictionary>();
  EXPECT_EQ(*member(*bundle, "_0")->get<std::string>(), "com.example.app");

  // The activation's request is the launch's with terminateExisting false.
  XPCDictionary expected = launch;
  // A copy, because options points into the recorded launch, which should stay as it was received.
  XPCDictionary changed = *options;
  changed.insert("terminateExisting", XPCObject(false));
  expected.insert("options", XPCObject(changed));
  // Comparing the whole request also catches a difference in a member not checked above.
  EXPECT_EQ(apps->launches[1], expected);
}

// The peer takes requests but stays silent, so each call can end only through its own limit.
TEST_F(AppStart, AnActivationNeverAnsweredTimesOutAtItsLimitALaunchAtItsOwn) {
  apps->silent = true;
  OwnDevice device(link());
  // The export blocks until its reply is complete, so the measured time covers the whole call.
  auto timed = [&](auto call) {
    const auto started = std::chrono::steady_clock::now();
    const std::string reply = take(call());
    return std::pair{reply, std::chrono::steady_clock::now() - started};
  };
  const auto [activated, activation_took] = timed([&] { return br_device_activate(device, "com.example.app"); });
  EXPECT_EQ(activated, R"({"ok":false,"error":"timed out"})");
  EXPECT_GE(activation_took, 300ms);
  // The upper bound is the launch limit: an activation wrongly run under that limit would take at
  // least 1 s and fail here.
  EXPECT_LT(activation_took, 1'000ms);
  const auto [launched, launch_took] = timed([&] { return br_device_launch(device, "com.example.app"); });
  EXPECT_EQ(launched, R"({"ok":false,"error":"timed out"})");
  EXPECT_GE(launch_took, 1'000ms);
  EXPECT_EQ(apps->launches.size(), 2u) << "both requests reached the phone";
  // The device stays usable.
  apps->silent = false;
  // This test sets no pid, so 4242 is the peer's own default.
  EXPECT_EQ(take(br_device_activate(device, "com.example.app")), R"({"ok":true,"pid":4242})");
}

TEST_F(AppStart, FailuresSayWhichStepFailed) {
  OwnDevice without(Link{});
  // An empty link lists no services, so the connection fails before any request is sent. Only the
  // start of the text is compared, leaving the rest of the library's wording open.
  EXPECT_TRUE(take(br_device_launch(without, "a")).starts_with(R"({"ok":false,"error":"app service: ServiceNotFound)"));
  // Here the connection succeeds and the answer is what can't be used, so the label changes from
  // "app service" to "launch", even for an activation.
  apps->tokenless = true;
  OwnDevice device(link());
  EXPECT_EQ(
      take(br_device_activate(device, "a")),
      R"re({"ok":false,"error":"launch: UnexpectedResponse(\"missing or unparsable processToken in launch response\")"})re");
  EXPECT_EQ(take(br_device_launch(nullptr, "a")), R"({"ok":false,"error":"bad arguments"})");
  EXPECT_EQ(take(br_device_launch(device, nullptr)), R"({"ok":false,"error":"bad arguments"})");
  // The byte 0xC3 opens a two-byte UTF-8 sequence that never gets its second byte, so the text is
  // refused as invalid.
  EXPECT_EQ(take(br_device_activate(device, "\xc3")), R"({"ok":false,"error":"bad arguments"})");
  // The one recorded request is the activation answered without a token; the missing service and
  // the three bad arguments never got as far as the peer.
  EXPECT_EQ(apps->launches.size(), 1u);
}

// Both cases launch successfully; what differs is whether the link still holds its stream
// afterwards and whether a stop time was noted.
TEST_F(AppStart, ALaunchStopsAnUnwatchedStreamAndLeavesAWatchedOne) {
  Replaced stops(stream_stop());
  int stopped = 0;
  *stops = [&](Operation&, Stream) -> asio::awaitable<void> {
    ++stopped;
    co_return;
  };
  // The order matters to the count: the unwatched pass raises stopped to 1, and the watched pass
  // must leave it there.
  for (const bool watched : {false, true}) {
    Link l = link();
    l.stream.emplace();
    l.watched = watched;
    OwnDevice device(std::move(l));
    EXPECT_EQ(take(br_device_launch(device, "com.example.app")), R"({"ok":true,"pid":4242})");
    // Read from the device's own link, since l was moved into it.
    EXPECT_EQ(device.with_link([](Link& now) { return now.stream.has_value(); }), watched);
    EXPECT_EQ(device.with_link([](Link& now) { return now.last_stream_stop.has_value(); }), !watched);
    EXPECT_EQ(stopped, 1) << "watched " << watched;
  }
}

}  // namespace
}  // namespace brindle_device::apps
