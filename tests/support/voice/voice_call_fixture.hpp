// A voice session on the simulated desktop with its agent app, the built
// virtual microphone in an audio server of the test's own, a scripted device
// library for phone control and a live link with a phone on loopback.
#pragma once

#include <gtest/gtest.h>

#include <cmath>

#include "base/waits.hpp"
#include "voice/voice_call.hpp"
#include "platform/serial_queue.hpp"
#include "tests/support/audio/microphone_host.hpp"
#include "tests/support/audio/pulse_daemon.hpp"
#include "tests/support/cli/run_environment.hpp"
#include "tests/support/desktop/desktop_fixture.hpp"
#include "tests/support/live/link_harness.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::voice::testing {

using phone::testing::uprightPicture;

// 20 ms of the phone's voice: a ramp of samples no two blocks share, none of them zero.
inline live::Bytes rampBlock(int index) {
  live::Bytes bytes(960 * 2);
  for (int i = 0; i < 960; ++i) {
    const std::int16_t sample = valtric::testing::rampSample(std::int64_t(index) * 960 + i);
    bytes[2 * i] = static_cast<std::uint8_t>(sample & 0xff);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(sample >> 8);
  }
  return bytes;
}

// Whether the ramp of `rampBlock` reached a recorder: its samples in order, none lost, at least
// `atLeast` of them; only silence between them where the playback waited for more.
inline ::testing::AssertionResult rampArrived(const std::vector<std::int16_t>& recorded, std::size_t atLeast) {
  std::vector<std::int16_t> voice;
  for (std::int16_t s : recorded)
    if (s != 0) voice.push_back(s);
  if (voice.empty())
    return ::testing::AssertionFailure() << "no voice reached the agent; recorded " << recorded.size() << " samples";
  const std::int64_t start = voice.front() - 1000;
  for (std::size_t i = 0; i < voice.size(); ++i)
    if (voice[i] != valtric::testing::rampSample(start + std::int64_t(i)))
      return ::testing::AssertionFailure() << "sample " << i << " is " << voice[i] << ", not "
                                           << valtric::testing::rampSample(start + std::int64_t(i));
  if (voice.size() < atLeast)
    return ::testing::AssertionFailure() << "only " << voice.size() << " of at least " << atLeast << " samples arrived";
  return ::testing::AssertionSuccess();
}

// The companion and phone service as a voice session sees them.
class Host final : public voice::VoiceHost {
 public:
  explicit Host(std::shared_ptr<phone::device::DeviceSession> session) : session_(std::move(session)) {}
  std::shared_ptr<phone::device::DeviceSession> deviceSession() override { return session_; }
  void onWorker(std::function<void()> task) override { worker_.async(std::move(task)); }
  bool phoneReady() override { return ready; }
  void log(const std::string& text) override { logs.push_back(text); }
  // Drops `owned`, as the companion drops its call.
  void finished(voice::VoiceCall&, const std::string& reason) override {
    ends.push_back(reason);
    owned.reset();
  }
  void deferRestore(std::shared_ptr<voice::AudioBridge> bridge, std::shared_ptr<cli::Session>) override {
    deferred = std::move(bridge);
  }
  void drain() {
    worker_.sync([] {});
  }

  bool ready = true;
  std::vector<std::string> logs;
  std::vector<std::string> ends;
  std::shared_ptr<voice::AudioBridge> deferred;
  // The call, when the host holds the only reference to it.
  std::shared_ptr<voice::VoiceCall> owned;

 private:
  std::shared_ptr<phone::device::DeviceSession> session_;
  platform::SerialQueue worker_{"valtric.phone.connection"};
};

// One block of 20 ms of mono 48 kHz audio whose largest sample is `peak`.
inline live::Bytes block(int peak) {
  live::Bytes bytes(960 * 2, 0);
  std::int16_t sample = static_cast<std::int16_t>(std::min(peak, 32767));
  bytes[0] = static_cast<std::uint8_t>(sample & 0xff);
  bytes[1] = static_cast<std::uint8_t>((sample >> 8) & 0xff);
  return bytes;
}

// A voice session on the simulated desktop with its agent app, the built
// virtual microphone in an audio server of the test's own, a scripted device
// library for phone control and a live link with a phone on loopback. Virtual
// time drives everything; the phone's media arrive from timers.
class VoiceCallTest : public test::DesktopFixture {
 protected:
  // The per-user task lock lives in a runtime folder of this test's own.
  valtric::testing::TemporaryFolder runtime;
  valtric::testing::ScopedEnv tmp{"TMPDIR", runtime.path().string()};
  valtric::testing::ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", std::nullopt};

  VoiceCallTest() {
    session = phone::testing::scriptedSession(library);
    session->connect();
    host = std::make_shared<Host>(session);
    microphone = audio.addDevice({"BuiltInMicrophoneDevice", "MacBook Pro Microphone"});
    audio.chooseDefaultInput(microphone);
    agentApp = agent();
    agentApp->onVoice = [this](tools::desktop::AgentApp& app, bool on) {
      platform::audio_server::AudioServer::ProcessTable readers;
      if (on && readsMicrophone) readers.push_back({app.pid(), true, {audio.device(valtric::testing::kMicrophoneUID)}});
      audio.replaceProcesses(readers);
    };
    link.listen();
    phoneSide = link.join();
    wire = std::shared_ptr<live::LiveLink>(link.link.get(), [](live::LiveLink*) {});
  }

  ~VoiceCallTest() override {
    if (call && !call->ending()) call->finish("test over");
    for (auto id : timers) loop.cancel(id);
    host->drain();
    call.reset();
  }

  // A fake window, kept in `fake`, and the bridge on `services` or else on `audio`.
  voice::VoiceCall::Parts callParts() {
    voice::VoiceCall::Parts parts;
    auto window = std::make_unique<phone::testing::FakeCanvasWindow>(1000.0);
    fake = window.get();
    parts.window = std::move(window);
    parts.audio.emplace(services ? *services : voice::AudioBridge::Services{audio, model.workspace(), [](double) {}});
    return parts;
  }
  void make() { call = voice::VoiceCall::make(host, wire, callParts()); }

  // The call, whether the test or the host holds it; null once it is gone.
  voice::VoiceCall* current() const { return call ? call.get() : host->owned.get(); }

  // The companion's 0.12 s tick and the phone's media: audio every 20 ms
  // with `peak`, a picture every 0.1 s.
  void run() {
    make();
    call->start();
    timers.push_back(loop.addTimer(
        0.12,
        [this] {
          if (current()) current()->tick();
        },
        0.12));
    timers.push_back(loop.addTimer(
        0.02,
        [this] {
          if (audioOn && current()) current()->sound(block(peak));
        },
        0.02));
    timers.push_back(loop.addTimer(
        0.1,
        [this] {
          if (picturesOn && current()) current()->picture(uprightPicture(402, 874));
        },
        0.1));
  }

  // Runs until the session listens; fails the test otherwise.
  void listen() {
    run();
    runUntil([&] { return call->enabled(); }, 10);
    ASSERT_TRUE(call->enabled()) << call->lastState();
  }

  // Lets the worker and audio queues finish and the main thread hear of it,
  // so that virtual time never runs ahead of them. The queues are drained
  // again after the main thread's turn: the audio server's cycles only try
  // the ring's lock, so a write still in flight would read as silence.
  void settle() {
    drainQueues();
    loop.runFor(0);
    drainQueues();
  }
  void drainQueues() {
    host->drain();
    if (current()) current()->audioQueue().sync([] {});
  }
  void pass(double seconds) {
    for (double spent = 0; spent < seconds - 1e-9; spent += 0.02) {
      settle();
      runFor(std::min(0.02, seconds - spent));
    }
    settle();
  }
  void runUntil(const std::function<bool()>& done, double limit) {
    for (double spent = 0; spent < limit && !done(); spent += 0.02) pass(0.02);
  }

  std::string endReason() { return host->ends.empty() ? "(running)" : host->ends.front(); }

  // The status texts the phone received so far, in order.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    link.link->send(live::LiveKind::status, live::testing::bytesOf("--mark--"));
    for (;;) {
      auto frame = phoneSide.control->readMessage();
      if (!frame || frame->text() == "--mark--") break;
      if (frame->kind == 3) out.push_back(frame->text());
    }
    return out;
  }

  phone::testing::ScriptedLibrary library;
  std::shared_ptr<phone::device::DeviceSession> session;

  std::shared_ptr<Host> host;
  platform::audio_server::AudioServer audio{valtric::testing::virtualServer()};
  AudioObjectID microphone = 0;
  // What the bridge works through instead of `audio`.
  std::optional<voice::AudioBridge::Services> services;
  std::shared_ptr<tools::desktop::AgentApp> agentApp;
  bool readsMicrophone = true;
  live::testing::LinkHarness link;
  live::testing::LinkHarness::Session phoneSide;
  std::shared_ptr<live::LiveLink> wire;
  std::shared_ptr<voice::VoiceCall> call;
  phone::testing::FakeCanvasWindow* fake = nullptr;
  std::vector<base::RunLoop::Id> timers;
  int peak = 3000;
  bool audioOn = true;
  bool picturesOn = true;
};

}  // namespace valtric::voice::testing
