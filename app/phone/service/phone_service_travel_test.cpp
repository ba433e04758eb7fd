/*
 * Drives PhoneService through its Travel switch and prepareControl, with fakes for the host
 * lookup, the saving of records, the tailnet and the companion. The fixtures build on each other:
 * each environment() takes the one below it and replaces some of its functions, and a test passes
 * the result to PhoneService::make. Those functions read fixture members such as found and choose
 * when they are called, so a test can change them between switches. Answers may arrive later from
 * the loop, so the tests turn it until the answer is there before they check anything.
 */
#include <gtest/gtest.h>

#include <thread>

#include "live/live_link.hpp"
#include "tests/support/phone/fake_service_companion.hpp"
#include "tests/support/phone/service_fixture.hpp"
#include "tests/support/phone/tailnet_status.hpp"

namespace valtric::phone::service {
namespace {

using testing::ServiceFixture;
using testing::travelRecord;

// Replaces the host lookup by `found`, so these tests exercise the service's own verifying,
// connecting and saving, but not the choice among tailnet nodes.
class TravelSwitch : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    saved = std::make_shared<std::vector<record::PhoneConfig>>();
  }
  PhoneService::Environment environment() {
    auto env = ServiceFixture::environment();
    // The lambda shares the vector with the fixture, so records saved on the worker show up in
    // `saved`.
    env.saveRecord = [saved = saved](const record::PhoneConfig& record) { saved->push_back(record); };
    env.travelHosts = [this](const record::PhoneConfig&, const tailscale::Chooser&) { return found; };
    env.endpointAddresses = PhoneListener::Addresses{"127.0.0.1", "127.0.0.2"};  // bindable here
    return env;
  }
  // Turns the loop until the switch has answered, and returns the failure's message, or nothing on
  // success.
  std::optional<std::string> switchTravel(bool on) {
    // The outer optional says whether done was called, the inner one whether it brought a failure;
    // a success is thus told apart from no answer yet.
    std::optional<std::optional<base::Failure>> answer;
    service->setTravelEnabled(on, [&](std::optional<base::Failure> failure) { answer = failure; });
    EXPECT_TRUE(turnUntil([&] { return answer.has_value(); }));
    return answer && *answer ? std::optional<std::string>((*answer)->message()) : std::nullopt;
  }
  std::shared_ptr<std::vector<record::PhoneConfig>> saved;
  tailscale::TailHosts found{"100.64.0.1", "MAC", "100.64.0.2", "PEER"};
};

TEST_F(TravelSwitch, OffOnTheTailscaleRouteWithoutTheNearbyPhoneClearsTheRoute) {
  service = PhoneService::make(travelRecord(), environment());
  connect();
  ASSERT_TRUE(service->listener().listening());
  // With no nearby endpoint the worker opens no session, so travelApplied takes the branch that
  // drops the link and resets the route.
  EXPECT_EQ(switchTravel(false), std::nullopt);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().travelEnabled, std::optional<bool>(false));
  EXPECT_FALSE(service->route());
  EXPECT_FALSE(service->listener().listening());
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  EXPECT_EQ(service->status(), "waiting_for_wifi");
}

TEST_F(TravelSwitch, OnVerifiesBothAddressesConnectsAndSavesTheNodes) {
  auto record = travelRecord();
  record.travelEnabled = false;
  service = PhoneService::make(record, environment());
  service->begin();
  // Lets the first probe end, so that the switch starts from a settled service.
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  found = {"100.64.0.1", "MAC-NODE", "100.64.0.2", "PHONE-NODE"};
  EXPECT_EQ(switchTravel(true), std::nullopt);
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().travelMacID, std::optional<std::string>("MAC-NODE"));
  EXPECT_EQ(saved->front().travelPeerID, std::optional<std::string>("PHONE-NODE"));
  EXPECT_TRUE(service->travelReady());
  EXPECT_TRUE(service->listener().listening());
  EXPECT_EQ(switchTravel(true), std::nullopt);  // already so: nothing changes
  // Still one record: the second switch returned before reaching the worker.
  EXPECT_EQ(saved->size(), 1u);
}

TEST_F(TravelSwitch, FailuresLeaveRecordRouteAndLinkAsTheyWere) {
  auto record = travelRecord();
  record.travelEnabled = false;
  service = PhoneService::make(record, environment());
  service->begin();
  ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  found = {"100.64.0.1", "MAC", "100.200.0.2", "PEER"};
  EXPECT_EQ(switchTravel(true), "Check both Tailscale addresses.");
  found = {"100.64.0.1", "MAC", "100.64.0.2", "PEER"};
  // The addresses are good now, so the switch gets as far as connecting; the failed open leaves
  // the session closed, which gives the other message.
  library.failOpens({std::string("no route")});
  EXPECT_EQ(switchTravel(true),
            "Unlock your paired iPhone, connect both devices to Tailscale and stay on Wi-Fi to enable Travel.");
  EXPECT_TRUE(saved->empty());
  // travelApplied returns on a failure before it assigns the record, so the service's copy equals
  // the one it was made with.
  EXPECT_EQ(service->config(), record);
  EXPECT_FALSE(service->route());
  EXPECT_FALSE(service->changingTravel());
}

TEST_F(TravelSwitch, IsRefusedWhileAViewerIsOpen) {
  service = PhoneService::make(travelRecord(), environment());
  connect();
  ASSERT_TRUE(call("view"));
  // The guard at the head of setTravelEnabled answers this within the call, before any work is
  // queued.
  EXPECT_EQ(switchTravel(false), "End the current session before changing Travel.");
}

// Two iPhones of the Mac's account on the tailnet, neither the one of the record: the companion's
// person is asked, on the main thread, and the one chosen is verified and saved. Without the
// companion nobody can be asked; a person who cancels leaves remote access as it was.
class TravelChoice : public TravelSwitch {
 protected:
  PhoneService::Environment environment() {
    auto env = TravelSwitch::environment();
    // Puts the real lookup back in place of `found`; it reads the status that `tailnet` supplies.
    env.travelHosts = tailscale::travelHosts;
    env.askPeer = [this](const std::vector<tailscale::TailPhone>& phones) {
      askedOn = std::this_thread::get_id();
      offered = phones;
      // An empty `choose` plays the person who cancels.
      if (!choose) throw tailscale::Ask::unchanged();
      return phones[*choose];
    };
    return env;
  }
  void make(bool withCompanion) {
    auto record = travelRecord();
    record.travelEnabled = false;
    service = PhoneService::make(record, environment());
    // The service builds a chooser only when a companion is attached, so this decides whether
    // askPeer can be reached at all.
    if (withCompanion) service->attach(std::make_shared<testing::FakeServiceCompanion>());
    service->begin();
    ASSERT_TRUE(turnUntil([&] { return !service->monitoring(); }));
  }
  // Zed is listed before Ana, and an iPad is among them, so both the sorting and the filter on the
  // system show in what is offered.
  testing::FakeTailscale tailnet{testing::tailnetStatus({testing::tailnetNode("ZED", "100.64.0.9", "Zed\u2019s iPhone"),
                                                         testing::tailnetNode("ANA", "100.64.0.7", "Ana\u2019s iPhone"),
                                                         testing::tailnetNode("PAD", "100.64.0.8", "iPad", "iPadOS")})};
  // An index into the sorted offer, not into the list above: 1 is Zed, since Ana comes first.
  std::optional<std::size_t> choose = 1;
  std::optional<std::thread::id> askedOn;
  std::vector<tailscale::TailPhone> offered;
};

TEST_F(TravelChoice, TheCompanionsPersonChoosesOnTheMainThreadAndThatPhoneIsVerified) {
  make(true);
  EXPECT_EQ(switchTravel(true), std::nullopt);
  // The lookup runs on the worker, yet the question must arrive on the thread that turns the loop,
  // which is this one.
  EXPECT_EQ(askedOn, std::this_thread::get_id());
  EXPECT_EQ(offered, (std::vector<tailscale::TailPhone>{{"ANA", "100.64.0.7", "Ana\u2019s iPhone"},
                                                        {"ZED", "100.64.0.9", "Zed\u2019s iPhone"}}));
  ASSERT_EQ(saved->size(), 1u);
  EXPECT_EQ(saved->front().phone, "100.64.0.9");
  EXPECT_EQ(saved->front().travelPeerID, std::optional<std::string>("ZED"));
  // The 22 characters cover the verb, the address and the port with their blanks (4 + 1 + 10 + 1 +
  // 5 + 1); the rest of the call is not compared.
  EXPECT_EQ(library.callsOf("open").back().substr(0, 22), "open 100.64.0.9 49152 ");
  EXPECT_TRUE(service->travelReady());
}

TEST_F(TravelChoice, WithoutACompanionOrWhenCancelledNothingChanges) {
  make(false);
  EXPECT_EQ(switchTravel(true), "Select one iPhone with --peer and its Tailscale IPv4 address.");
  // Still empty: with two candidates and no chooser, selectHosts fails without asking.
  EXPECT_FALSE(askedOn);
  service.reset();
  choose.reset();
  make(true);
  EXPECT_EQ(switchTravel(true), "Remote access unchanged.");
  EXPECT_TRUE(askedOn);
  EXPECT_TRUE(saved->empty());
  EXPECT_FALSE(service->route());
  EXPECT_FALSE(service->changingTravel());
}

class PrepareControl : public ServiceFixture {
 protected:
  // With the companion whose current live link is `current` (none: no companion).
  std::optional<bool> prepare(const live::LiveLink* current) {
    service = PhoneService::make(travelRecord(), environment());
    if (current) {
      companion->link = current;
      service->attach(companion);
    }
    service->begin();
    // Each call makes a new holder, shared with its completion, so a late answer to an earlier
    // call cannot be taken for this one's.
    ready = std::make_shared<std::optional<bool>>();
    // The link asked about is always the fixture's; `current` only sets what the companion reports
    // as its own.
    service->prepareControl(link, [r = ready](bool ok) { *r = ok; });
    return *ready;
  }
  valtric::testing::FakeDnsSd liveDnssd;
  live::LiveLink link{live::LiveConfig{}, live::LiveLink::Callbacks{}, live::systemLinkTime(), {}, liveDnssd};
  std::shared_ptr<std::optional<bool>> ready;
  std::shared_ptr<testing::FakeServiceCompanion> companion = std::make_shared<testing::FakeServiceCompanion>();
};

TEST_F(PrepareControl, WaitsForTheProbeThatMakesThePhoneReady) {
  prepare(&link);
  EXPECT_FALSE(*ready);
  ASSERT_TRUE(turnUntil([&] { return service->ready(); }));
  // The wait notices readiness on its next timer step, not at the moment it arises, hence the
  // extra turn of the loop.
  loop.runFor(0.2);
  EXPECT_EQ(*ready, std::optional<bool>(true));
}

TEST_F(PrepareControl, AnswersFalseAfterThirteenSecondsForcingTicksSpacedApart) {
  tailscaleUp = false;
  prepare(&link);
  // Taken after prepare, so queries made while starting are left out.
  const int before = tailscaleAsked;
  // 140 turns of 0.1 s make 14 s, just past the 13 s the wait may last.
  for (int i = 0; i < 140 && !ready->has_value(); ++i) {
    loop.runFor(0.1);
    turnUntil([&] { return !service->monitoring(); });
  }
  EXPECT_EQ(*ready, std::optional<bool>(false));
  // One forced tick every 1.2 s at most over the 13 s wait.
  EXPECT_GE(tailscaleAsked - before, 8);
  // 13 / 1.2 is about 10.8, so some eleven forced ticks fit; the bounds allow for ticks that come
  // late.
  EXPECT_LE(tailscaleAsked - before, 12);
}

TEST_F(PrepareControl, AnswersFalseOnceTheLinkIsNoLongerTheCompanionsOrThereIsNone) {
  // Without a companion the current live link cannot equal the one passed, so the first pass
  // already answers false.
  prepare(nullptr);
  loop.runFor(0.2);
  EXPECT_EQ(*ready, std::optional<bool>(false)) << "no companion";
  service.reset();
  prepare(&link);
  EXPECT_FALSE(*ready);
  // Configured just like the first link: the wait tells them apart by address alone.
  live::LiveLink newer{live::LiveConfig{}, live::LiveLink::Callbacks{}, live::systemLinkTime(), {}, liveDnssd};
  companion->link = &newer;
  loop.runFor(0.2);
  EXPECT_EQ(*ready, std::optional<bool>(false)) << "the companion's link was replaced";
}

}  // namespace
}  // namespace valtric::phone::service
