// The phone service with the companion app it holds: the merged report, the viewer hooks, the
// voice call that keeps new sessions out and the shut-down that waits for voice to end.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "phone/service/phone_io.hpp"
#include "tests/support/phone/fake_service_companion.hpp"
#include "tests/support/phone/pictures.hpp"
#include "tests/support/phone/service_fixture.hpp"

namespace valtric::phone::service {
namespace {

using namespace std::chrono_literals;
using testing::FakeServiceCompanion;
using testing::travelRecord;

class ServiceWithCompanion : public testing::ServiceFixture {
 protected:
  void make(PhoneService::Environment env) {
    service = PhoneService::make(travelRecord(), std::move(env));
    service->attach(companion);
  }
  void connected() {
    make(environment());
    connect();
  }
  std::size_t exitCount() {
    std::lock_guard lock(exitLock);
    return exits.size();
  }
  std::shared_ptr<FakeServiceCompanion> companion = std::make_shared<FakeServiceCompanion>();
};

TEST_F(ServiceWithCompanion, StatusCarriesBothSetsOfFourteenKeysAndTheCompanionIsPresentedOnce) {
  connected();
  EXPECT_EQ(companion->told, std::vector<std::string>{"present"});
  auto report = call("status");
  ASSERT_TRUE(report);
  EXPECT_EQ(report->size(), 28u);
  EXPECT_EQ((*report)["control"], "connected");
  EXPECT_EQ((*report)["voice"], "idle");
  EXPECT_EQ((*report)["live_driver"], "missing");
}

TEST_F(ServiceWithCompanion, TheCompanionHearsOfEachViewerAndWhetherItServedATask) {
  make([&] {
    auto e = environment();
    e.agentArguments = {"-c", "cat > /dev/null; printf '{\"ok\":true}'"};
    return e;
  }());
  connect();
  ASSERT_TRUE(call("view"));
  ASSERT_TRUE(service->canvas());
  ASSERT_TRUE(call("cancel"));
  EXPECT_EQ(service->canvas(), nullptr);
  loop.runFor(PhoneService::viewerCoolDown);
  auto reply = std::async(std::launch::async, [&] { return PhoneIO::callAt(socketPath(), "run", "find coffee"); });
  ASSERT_TRUE(turnUntil([&] { return service->canvas() != nullptr; }));
  service->canvas()->display(testing::uprightPicture(390, 844));
  loop.runFor(0.5);
  ASSERT_TRUE(turnUntil([&] { return reply.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(companion->told, (std::vector<std::string>{"present", "will open viewer", "end: Ended from Mac",
                                                       "viewer closed: cancelled (manual)", "will open viewer",
                                                       "viewer closed: complete (task)"}));
}

TEST_F(ServiceWithCompanion, AVoiceCallKeepsNewSessionsOutAndTheCompanionBusyKeepsWifiFromMovingToTailscale) {
  connected();
  companion->call = true;
  EXPECT_EQ(service->admit(), "busy");
  companion->call = false;
  EXPECT_EQ(service->admit(), std::nullopt);
  EXPECT_TRUE(service->idleForUpgrade());
  for (bool FakeServiceCompanion::*flag :
       {&FakeServiceCompanion::call, &FakeServiceCompanion::isPreparing, &FakeServiceCompanion::isShutting,
        &FakeServiceCompanion::restore, &FakeServiceCompanion::busyDashboard}) {
    companion.get()->*flag = true;
    EXPECT_FALSE(service->idleForUpgrade());
    companion.get()->*flag = false;
  }
}

TEST_F(ServiceWithCompanion, ShutdownAsksTheCompanionAgainEveryFourTenthsWhileVoiceRemains) {
  connected();
  companion->voiceRemains = 2;
  service->shutdown();
  EXPECT_FALSE(service->stopping()) << "voice is still being ended";
  loop.runFor(PhoneService::shutdownRetry + 0.01);
  EXPECT_FALSE(service->stopping());
  loop.runFor(PhoneService::shutdownRetry);
  EXPECT_TRUE(service->stopping());
  EXPECT_EQ(std::count(companion->told.begin(), companion->told.end(), "shutdown"), 3);
  ASSERT_TRUE(turnUntil([&] { return exitCount() > 0; }));
  EXPECT_EQ(exits.front().first, 0);
}

// A second stop while voice is being ended (another SIGTERM) starts no second round of asks.
TEST_F(ServiceWithCompanion, AFurtherShutdownWhileVoiceRemainsKeepsOneRoundOfAsks) {
  connected();
  companion->voiceRemains = 100;
  service->shutdown();
  service->shutdown();
  loop.runFor(2 * PhoneService::shutdownRetry + 0.01);
  EXPECT_EQ(std::count(companion->told.begin(), companion->told.end(), "shutdown"), 3);
  companion->voiceRemains = 0;
  loop.runFor(PhoneService::shutdownRetry);
  EXPECT_TRUE(service->stopping());
  ASSERT_TRUE(turnUntil([&] { return exitCount() > 0; }));
}

// Voice the user has not stopped in the agent app keeps the process, however long it takes, so
// that the microphone is never left switched; once stopping, the process ends within 5 s.
TEST_F(ServiceWithCompanion, VoiceThatRemainsKeepsTheProcessUntilItEndsThenItEndsWithinFiveSeconds) {
  connected();
  companion->voiceRemains = 100;  // 40 s of retries
  service->shutdown();
  loop.runFor(39.9);
  EXPECT_EQ(exitCount(), 0u);
  EXPECT_FALSE(service->stopping());
  loop.runFor(0.2);
  EXPECT_TRUE(service->stopping());
  const double stopped = loop.clock().now();
  ASSERT_TRUE(turnUntil([&] { return exitCount() > 0; }));
  EXPECT_EQ(exits.front().first, 0);
  EXPECT_LE(exits.front().second - stopped, 5.0 + 1e-6);
}

// Under "serve" the service has no Dock icon, also after a viewer; with the companion it leaves the
// app as the companion made it.
TEST_F(ServiceWithCompanion, OnlyWithoutACompanionTheServiceIsAnAccessoryApplication) {
  for (bool attached : {false, true}) {
    int accessory = 0;
    auto env = environment();
    env.becomeAccessory = [&] { ++accessory; };
    service = PhoneService::make(travelRecord(), env);
    if (attached) service->attach(companion);
    connect();
    EXPECT_EQ(accessory, attached ? 0 : 1);
    ASSERT_TRUE(call("view"));
    ASSERT_TRUE(call("cancel"));
    EXPECT_EQ(accessory, attached ? 0 : 2) << "once more after the viewer";
    service.reset();
  }
}

}  // namespace
}  // namespace valtric::phone::service
