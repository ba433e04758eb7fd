// A voice session through the companion: the phone app joins the companion's own live link on
// loopback, the companion secures control and starts the voice session, the phone's voice and JPEG
// pictures reach it through the companion's live-link host, an answer typed in the viewer goes back
// to the phone with its receipt, and the phone leaving ends the session.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "companion/host/companion.hpp"
#include "live/live_answer.hpp"
#include "tests/support/audio/sound_server_agent.hpp"
#include "tests/support/companion/companion_fakes.hpp"
#include "tests/support/voice/voice_call_fixture.hpp"
#include "tests/support/media/turbo_jpeg.hpp"
#include "tests/support/update/update_fixture.hpp"

namespace valtric::companion::host {
namespace {

using tools::phone::orrin_app::LivePhone;

// 20 ms of quiet speech.
live::Bytes speech() { return voice::testing::block(3000); }

class CompanionVoiceRoad : public voice::testing::VoiceCallTest {
 protected:
  CompanionVoiceRoad() {
    service->isReady = true;
    service->prepared = true;
    service->session = session;
    CompanionSystem system;
    system.accessGranted = [] { return true; };
    system.microphone = [] { return std::optional<std::string>(valtric::testing::kMicrophoneUID); };
    system.anyInputClient = [](voice::AudioBridge& bridge) { return bridge.anyInputClient(); };
    system.stopBridge = [](voice::AudioBridge& bridge) { bridge.stop(); };
    system.findAgent = [] { return std::shared_ptr<cli::Session>(); };
    system.agentAlive = [](cli::Session&) { return false; };
    system.offers = [](cli::Session&, std::string_view) { return false; };
    system.pausedForUsage = [](cli::Session&) { return false; };
    system.agentIdle = [](cli::Session&) { return true; };
    system.desktopLocked = [] { return false; };
    system.makeLink = [this](live::LiveConfig config, live::LiveLink::Callbacks hooks) {
      return std::make_shared<live::LiveLink>(config, hooks, link.time, live::LiveListening{0, 0, true}, link.dnssd);
    };
    system.makeCall = [this](const std::shared_ptr<live::LiveLink>& wire) {
      return voice::VoiceCall::make(companion, wire, callParts());
    };
    system.deliverPairing = [](const live::LiveConfig&, const std::string&) {};
    system.background = [](std::function<void()> task) { task(); };
    core::DashboardServices services;
    services.now = [this] { return loop.clock().now(); };
    dashboard = std::make_shared<core::LiveDashboard>(services);
    companion = Companion::make(system, shell, dashboard);
    companion->attached = service;
  }
  ~CompanionVoiceRoad() override {
    if (companion && companion->call()) companion->call()->finish("test over");
    host->drain();
    companion.reset();
  }

  // Turns the loop until `done`, letting the link's and the phone's threads run.
  bool until(const std::function<bool()>& done, double patience = 5) {
    for (double spent = 0; !done(); spent += 0.001) {
      if (spent > patience) return false;
      settle();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The phone app's two connections to the companion's listener.
  void join() {
    ASSERT_TRUE(until([&] { return companion->listener() && companion->listener()->nearbyPort() != 0; }));
    LivePhone::Options options;
    options.key = live::testing::testKey();
    const auto port = companion->listener()->nearbyPort();
    control = std::make_unique<LivePhone>("127.0.0.1", port, options);
    pictures = std::make_unique<LivePhone>("127.0.0.1", port, options);
    ASSERT_TRUE(control->ready()) << control->failure();
    control->hello(live::HelloMode::newControl, live::testing::sessionId(7));
    pictures->hello(live::HelloMode::newPicture, live::testing::sessionId(7));
    EXPECT_EQ(control->readByte(), 0);
    EXPECT_EQ(pictures->readByte(), 1);
  }

  // The phone's 20 ms: a block of speech, and every fifth time a JPEG picture; time moves on only
  // once the session has them.
  void phoneStep() {
    auto& call = *companion->call();
    const int heard = call.audioBlocks();
    const int seen = call.window().frames();
    control->sendFrame(2, speech());
    const bool picture = ++steps % 5 == 0;
    if (picture) pictures->sendFrame(0, jpeg);
    ASSERT_TRUE(until([&] { return call.audioBlocks() > heard && (!picture || call.window().frames() > seen); }));
    pass(0.02);
  }

  std::shared_ptr<testing::FakeService> service = std::make_shared<testing::FakeService>();
  testing::FakeShell shell;
  std::shared_ptr<core::LiveDashboard> dashboard;
  std::shared_ptr<Companion> companion;
  std::unique_ptr<LivePhone> control, pictures;
  live::Bytes jpeg = valtric::testing::jpegOf(402, 874);
  int steps = 0;
};

TEST_F(CompanionVoiceRoad, AJoinedPhoneIsAcceptedHeardShownAnsweredAndEndsTheSession) {
  companion->present();
  join();
  ASSERT_TRUE(until([&] { return companion->call() != nullptr; })) << companion->lastReason();
  auto call = companion->call();
  EXPECT_EQ(service->viewer, call->window().shared_from_this()) << "the service shows the call's viewer";
  EXPECT_EQ(service->calls.front(), "log Companion launched");
  EXPECT_NE(std::find(service->calls.begin(), service->calls.end(), "log Live \u00b7 authenticated"),
            service->calls.end());

  for (int i = 0; i < 500 && !call->enabled(); ++i) phoneStep();
  ASSERT_TRUE(call->enabled()) << call->lastState();
  for (int i = 0; i < 10; ++i) phoneStep();
  EXPECT_GE(call->jpegCount, 2);
  auto report = companion->report();
  EXPECT_EQ(report["jpeg_frames"], call->jpegCount);
  EXPECT_GE(report["live_audio"].get<int>(), 10);
  EXPECT_EQ(report["voice"], call->lastState());

  control->sendText(3, std::string(live::LiveAnswer::support));
  ASSERT_TRUE(until([&] { return call->window().ui().canReply(); }));
  auto& viewer = call->window().ui();
  viewer.setMessage("It is 4.");
  viewer.sendAnswer();
  ASSERT_TRUE(viewer.sending());
  const std::string id = *viewer.sending();
  auto answer = control->readMessage();
  while (answer && answer->kind != 6) answer = control->readMessage();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), id + "It is 4.");
  control->sendText(3, "received:" + id);
  ASSERT_TRUE(until([&] { return companion->report()["answer_received"] == true; }));

  control->close();
  pictures->close();
  ASSERT_TRUE(until([&] { return companion->call() == nullptr; })) << call->lastState();
  EXPECT_EQ(service->viewer, nullptr) << "the service forgets the call's viewer";
  EXPECT_DOUBLE_EQ(service->probe, -100);
  EXPECT_GT(service->nextTask, 0);
  EXPECT_FALSE(companion->listener());
  EXPECT_EQ(companion->report()["voice"], "idle");
}

// An update found during a voice call waits: the companion answers no to the relaunch while the
// call lasts, and the update is offered again once the phone has left.
TEST_F(CompanionVoiceRoad, AnUpdateWaitsForTheCallToEndAndIsOfferedAgain) {
  namespace update = companion::update;
  const auto folder = update::testing::freshFolder("voice-update");
  const auto installed = folder / "Varora Orrin";
  update::testing::installRelease(installed, "1.1.0");
  const update::testing::Publisher publisher(folder);
  auto transport = std::make_unique<update::testing::MemoryTransport>();
  update::testing::serveRelease(*transport, publisher, folder, "1.2.0", "https://orrin.test/appcast.xml");
  int relaunches = 0, quits = 0;
  update::Updater updater(update::testing::settingsAt("https://orrin.test/appcast.xml", publisher.publicKey),
                          update::testing::environmentIn(loop, std::move(transport), folder, installed, &relaunches));
  update::testing::RecordingUser user;
  updater.start(user, {[this] { return companion->mayRelaunch(); }, [&] { ++quits; }});

  companion->present();
  join();
  ASSERT_TRUE(until([&] { return companion->call() != nullptr; })) << companion->lastReason();
  updater.checkForUpdates();
  ASSERT_EQ(user.told, (std::vector<std::string>{"found 1.2.0"}));
  updater.install();
  ASSERT_TRUE(until([&] { return user.told.size() == 2; }));
  EXPECT_EQ(user.told.back(), "waiting");
  pass(3);
  EXPECT_EQ(user.told.size(), 2u) << "not offered again while the call lasts";
  EXPECT_EQ(update::testing::installedVersion(installed), "1.1.0");

  control->close();
  pictures->close();
  ASSERT_TRUE(until([&] { return companion->call() == nullptr; }));
  pass(update::Updater::relaunchRetry + 0.1);
  EXPECT_EQ(user.told.back(), "found 1.2.0 ready");
  updater.install();
  EXPECT_EQ(update::testing::installedVersion(installed), "1.2.0");
  EXPECT_EQ(relaunches, 1);
  EXPECT_EQ(quits, 1);
}

// The companion holds the only reference to its call; a tick of the call that ends it ("Voice
// ended" once the agent stops reading the microphone) leaves the companion without one.
TEST_F(CompanionVoiceRoad, ACallThatEndsInItsOwnTickIsLetGo) {
  companion->present();
  join();
  ASSERT_TRUE(until([&] { return companion->call() != nullptr; })) << companion->lastReason();
  std::weak_ptr<voice::VoiceCall> held = companion->call();
  for (int i = 0; i < 500 && !companion->call()->enabled(); ++i) phoneStep();
  ASSERT_TRUE(companion->call()->enabled()) << companion->call()->lastState();

  audio.replaceProcesses({});
  for (int i = 0; i < 100 && companion->call(); ++i) {
    const int heard = companion->call()->audioBlocks();
    control->sendFrame(2, speech());
    ASSERT_TRUE(until([&] { return !companion->call() || companion->call()->audioBlocks() > heard; }));
    pass(0.02);
  }
  EXPECT_FALSE(companion->call());
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(companion->lastReason(), "Voice ended");
}

// The same road on the machine's sound server: the phone's voice goes over the live link into the
// hosted virtual microphone, published to a private PulseAudio daemon, where the agent app records
// the default input with parecord; the phone leaving gives the user's microphone back.
class CompanionVoiceOnTheSoundServer : public CompanionVoiceRoad {
 protected:
  CompanionVoiceOnTheSoundServer() {
    services.emplace(voice::AudioBridge::Services{*server.sound, model.workspace(), [](double) {}});
  }

  // The call uses the sound server: it ends before the server goes.
  ~CompanionVoiceOnTheSoundServer() override {
    if (companion->call()) companion->call()->finish("test over");
    host->drain();
    companion.reset();
  }

  // The phone's 20 ms over the link, in real time: the sound server plays on its own clock. Every
  // fifth time a picture too.
  void realStep() {
    auto& call = *companion->call();
    const int heard = call.audioBlocks();
    const int seen = call.window().frames();
    control->sendFrame(2, voice::testing::rampBlock(blocks++));
    const bool picture = blocks % 5 == 0;
    if (picture) pictures->sendFrame(0, jpeg);
    ASSERT_TRUE(until([&] { return call.audioBlocks() > heard && (!picture || call.window().frames() > seen); }));
    pass(0.02);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }

  std::string defaultSource() const { return server.daemon.pactl({"get-default-source"}); }

  valtric::testing::SoundServerAgent server{*agentApp, runtime.path() / "agent.raw"};
  int blocks = 0;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

TEST_F(CompanionVoiceOnTheSoundServer, ThePhonesVoiceOverTheLinkIsRecordedFromTheDefaultInput) {
  companion->present();
  join();
  ASSERT_TRUE(until([&] { return companion->call() != nullptr; })) << companion->lastReason();
  auto call = companion->call();
  next = std::chrono::steady_clock::now();
  for (int i = 0; i < 400 && !call->enabled() && !call->ending(); ++i) realStep();
  ASSERT_TRUE(call->enabled()) << call->lastState();
  EXPECT_EQ(defaultSource(), std::string(valtric::testing::kMicrophoneUID) + "\n");
  for (int i = 0; i < 60; ++i) realStep();
  ASSERT_TRUE(server.recorder) << "the agent's voice mode never started";

  control->close();
  pictures->close();
  ASSERT_TRUE(until([&] { return companion->call() == nullptr; })) << call->lastState();
  EXPECT_FALSE(companion->restorePending()) << "nobody reads the microphone any more";
  EXPECT_EQ(defaultSource(), std::string(valtric::testing::PulseDaemon::microphone) + "\n")
      << "the user's microphone is back";

  EXPECT_TRUE(voice::testing::rampArrived(server.recorded(), 960 * 40))
      << "most of the 60 blocks; the last are still on their way at the end";
}

}  // namespace
}  // namespace valtric::companion::host
