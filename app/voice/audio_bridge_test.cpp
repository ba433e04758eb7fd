// The audio bridge end to end: through an audio server of our own into the
// real built virtual microphone, and back out of its input.

#include "voice/audio_bridge.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/audio/microphone_host.hpp"

namespace valtric::voice {
namespace {

using platform::AudioObjectID;
using platform::audio_server::AudioServer;
using platform::audio_server::ServerFaults;
using platform::audio_server::StandInDevice;
using platform::audio_server::StandInProcess;
using testing::kMicrophoneUID;
using testing::LoopbackProbe;

constexpr const char* kBuiltInUID = "BuiltInMicrophoneDevice";

// Running applications by process identifier, with bundle identifier and
// executable.
class AppTable final : public platform::Workspace {
 public:
  struct App {
    std::string bundleID;
    std::optional<std::string> executable;
  };
  std::map<int, App> apps;

  // A process identifier missing from the table gives null, as for a process that is no
  // application; the bridge then doesn't take it for the screen recorder.
  platform::RunningApp runningApplication(int pid) override {
    auto it = apps.find(pid);
    return it == apps.end() ? nullptr : std::make_shared<Running>(pid, it->second);
  }
  std::vector<platform::RunningApp> runningApplications(const std::string&) override { return {}; }
  std::optional<std::string> applicationURL(const std::string&) override { return std::nullopt; }
  std::shared_ptr<platform::OpenRequest> openApplication(const std::string&) override { return nullptr; }

 private:
  // Carries its own copy of the table entry. Of its answers the bridge reads the bundle identifier
  // and the executable path; the state and action methods return fixed values.
  class Running final : public platform::RunningApplication {
   public:
    Running(int pid, App app) : pid_(pid), app_(std::move(app)) {}
    int processIdentifier() const override { return pid_; }
    std::string bundleIdentifier() const override { return app_.bundleID; }
    std::optional<std::string> executablePath() const override { return app_.executable; }
    bool isActive() override { return false; }
    bool isHidden() override { return false; }
    bool isFinishedLaunching() override { return true; }
    bool isTerminated() override { return false; }
    bool activate() override { return false; }
    bool hide() override { return false; }
    bool unhide() override { return false; }

   private:
    int pid_;
    App app_;
  };
};

// 16-bit samples over the whole range, as little-endian bytes.
std::int16_t sampleAt(std::int64_t i) { return std::int16_t((i * 4099 + 12345) % 65536 - 32768); }

// Starting at a given index lets successive writes continue one sequence: samplesFrom(0, 3) holds
// -20423, -16324 and -12225. The step of 4099 is odd, so no value repeats within 65536 samples,
// and a lost, doubled or shifted sample shows up.
std::vector<std::uint8_t> samplesFrom(std::int64_t first, std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    const std::int16_t s = sampleAt(first + std::int64_t(i));
    std::memcpy(&bytes[i * 2], &s, 2);
  }
  return bytes;
}

// Gives each test its own server with the built driver loaded and an ordinary microphone as
// default input, so that start() has an input to remember. The members are public because the case
// tables below reach them through lambdas that take the fixture.
class AudioBridgeTest : public ::testing::Test {
 public:
  // The default argument keeps the fixture constructible without arguments, as TEST_F requires; a
  // derived fixture can pass an empty list to start without the driver.
  explicit AudioBridgeTest(std::vector<std::filesystem::path> bundles = {testing::builtDriverBundle()})
      : server(testing::virtualServer(std::move(bundles))) {
    builtIn = server.addDevice({kBuiltInUID, "MacBook Pro Microphone"});
    server.chooseDefaultInput(builtIn);
  }

  // The pause returns at once, so waits cost no time, and is counted so that a test can tell how
  // often the bridge polled. The services refer to this fixture, so a bridge must not outlive it.
  AudioBridge::Services services() {
    return {server, apps, [this](double seconds) {
              ++pauses;
              EXPECT_EQ(seconds, 0.01);
            }};
  }
  AudioObjectID microphone() { return server.device(kMicrophoneUID); }
  std::uint32_t microphoneRunning() {
    // 99 stands for an unreadable property, so that a failed read can't pass for 0, not running.
    return platform::valueOf(server.read(microphone(), {platform::kIsRunningSomewhere})).value_or(99);
  }

  AudioServer server;
  AppTable apps;
  AudioObjectID builtIn = 0;
  int pauses = 0;
};

TEST_F(AudioBridgeTest, SamplesPlayedComeBackFromTheMicrophoneUnchanged) {
  AudioBridge bridge(services());
  bridge.start();
  EXPECT_EQ(server.defaultInput(), microphone());
  EXPECT_TRUE(bridge.routeValid());
  // No pause means that both the input switch and the route were confirmed at the first check.
  EXPECT_EQ(pauses, 0);

  LoopbackProbe probe;
  ASSERT_EQ(server.attach(kMicrophoneUID, probe), 0);
  constexpr std::size_t kPerCycle = 512;
  // Three cycles of samples go in ahead. After n cycles the queue has taken at most 512n samples,
  // while 1536 + 512(n - 1) were written before the nth, so no refill runs short and the only
  // silence expected is the fixed delay.
  bridge.write(samplesFrom(0, 3 * kPerCycle));
  std::int64_t written = 3 * kPerCycle;
  constexpr int kCycles = 120;  // past the 32768-frame ring
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    server.runCycles(1);
    bridge.write(samplesFrom(written, kPerCycle));
    written += kPerCycle;
  }
  server.detach(kMicrophoneUID, probe);

  // Four queue buffers of 480 frames, then the device's 512 frames.
  const auto recorded = probe.recorded();
  constexpr std::size_t kDelay = 4 * 480 + 512;
  ASSERT_EQ(probe.first(), 0);
  // 120 cycles are 61440 frames; this makes sure that the loop below compares more than 50000
  // played samples, not just the silence.
  ASSERT_GT(recorded.size(), kDelay + 50000);
  for (std::size_t t = 0; t < recorded.size(); ++t) {
    const float expected = t < kDelay ? 0.0f : float(sampleAt(std::int64_t(t - kDelay))) / 32768.0f;
    ASSERT_EQ(recorded[t], expected) << "frame " << t;
  }
  bridge.stop();
  EXPECT_EQ(server.defaultInput(), builtIn);
  EXPECT_EQ(microphoneRunning(), 0u);
}

// The server plays a queue only in the microphone's own format, so that a bridge asking for any
// other would be noticed: one field off at a time is refused.
TEST_F(AudioBridgeTest, TheServerRefusesAQueueOutsideTheMicrophonesFormat) {
  using platform::PCMFormat;
  // Repeats the bridge's own queue format, which is private to its source file; the two have to be
  // changed together.
  constexpr PCMFormat kOwn{48000.0, platform::kPCMSignedInteger | platform::kPCMPacked, 2, 1, 2, 1, 16};
  struct Case {
    const char* name;
    void (*change)(PCMFormat&);
  };
  const Case cases[] = {
      {"44.1 kHz", [](PCMFormat& f) { f.sampleRate = 44100.0; }},
      {"float", [](PCMFormat& f) { f.formatFlags |= 1; }},
      {"big-endian", [](PCMFormat& f) { f.formatFlags |= 2; }},
      {"unsigned", [](PCMFormat& f) { f.formatFlags = platform::kPCMPacked; }},
      {"two channels", [](PCMFormat& f) { f.channelsPerFrame = 2; }},
      {"four bytes a frame", [](PCMFormat& f) { f.bytesPerFrame = f.bytesPerPacket = 4; }},
      {"24 bits", [](PCMFormat& f) { f.bitsPerChannel = 24; }},
  };
  const platform::AudioQueueCallback callback = [](void*, platform::AudioOutputQueue&, platform::AudioQueueBuffer&) {};
  platform::AudioStatus status = 0;
  // The correct format has to be accepted first; otherwise the refusals below could have another
  // cause.
  EXPECT_TRUE(server.newOutput(kOwn, callback, nullptr, status));
  EXPECT_EQ(status, 0);
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, and status goes back to 0, so neither a change nor an
    // error carries over from the case before.
    PCMFormat format = kOwn;
    c.change(format);
    status = 0;
    EXPECT_FALSE(server.newOutput(format, callback, nullptr, status)) << c.name;
    EXPECT_NE(status, 0) << c.name;
  }
}

TEST_F(AudioBridgeTest, TheCallbackPlaysSilenceWhileTheSamplesAreLockedAndLosesNothing) {
  AudioBridge bridge(services());
  bridge.start();
  LoopbackProbe probe;
  ASSERT_EQ(server.attach(kMicrophoneUID, probe), 0);
  bridge.write(samplesFrom(0, 4800));
  server.runCycles(2);  // buffers refilled from the samples: 1 and 2
  {
    // A refill that waited for this lock would hold up playback; the expected result is one buffer
    // of silence instead.
    std::lock_guard<std::mutex> held(bridge.samples().lock());
    server.runCycles(1);  // buffer 3 is refilled while held: silence
  }
  // This makes 23 cycles in all, or 11776 frames, more than the 7712 expected below: 2432 of
  // delay, 4800 samples and 480 of inserted silence.
  server.runCycles(20);
  server.detach(kMicrophoneUID, probe);

  // Three buffers of silence before the samples, then the samples with one
  // buffer of silence where the lock was held, and none of them missing.
  const auto recorded = probe.recorded();
  const std::size_t start = 4 * 480 + 512;
  std::vector<float> expected(start, 0.0f);
  for (int i = 0; i < 960; ++i) expected.push_back(float(sampleAt(i)) / 32768.0f);
  expected.insert(expected.end(), 480, 0.0f);
  // Playback resumes at sample 960, the one right after the gap; resuming at 1440 would mean that
  // the silent refill had used up samples.
  for (int i = 960; i < 4800; ++i) expected.push_back(float(sampleAt(i)) / 32768.0f);
  ASSERT_GE(recorded.size(), expected.size());
  for (std::size_t t = 0; t < expected.size(); ++t) ASSERT_EQ(recorded[t], expected[t]) << "frame " << t;
}

TEST_F(AudioBridgeTest, WritesOutsideASessionAreDropped) {
  AudioBridge bridge(services());
  bridge.write(samplesFrom(0, 4000));
  // Filled with a nonzero byte, so that the zeros must come from read().
  std::vector<std::uint8_t> buffer(960, 0xEE);
  bridge.samples().read(buffer);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(960, 0));
  bridge.start();
  bridge.stop();
  bridge.write(samplesFrom(0, 4000));
  bridge.samples().read(buffer);
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(960, 0));
}

TEST_F(AudioBridgeTest, ASecondStartLeavesTheSessionAsItWas) {
  AudioBridge bridge(services());
  bridge.start();
  try {
    // Must throw before anything is torn down, since the checks below expect the first session to
    // be still running.
    bridge.start();
    FAIL() << "started twice";
  } catch (const AudioBridge::Issue& issue) {
    EXPECT_EQ(issue.description(), "The voice bridge is already active.");
  }
  EXPECT_TRUE(bridge.routeValid());
  EXPECT_EQ(server.defaultInput(), microphone());
}

// One way for start() to fail: arrange sets it up through the fixture or the server's faults, text
// is the exact message, and pauses is how often the bridge waits before giving up.
struct StartFailure {
  const char* name;
  std::function<void(AudioBridgeTest&, ServerFaults&)> arrange;
  std::string text;
  int pauses = 0;
};

void PrintTo(const StartFailure& failure, std::ostream* os) { *os << failure.name; }

class AudioBridgeStartFailure : public AudioBridgeTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(AudioBridgeStartFailure, ThrowsItsTextAndLeavesNothingBehind) {
  ServerFaults faults;
  GetParam().arrange(*this, faults);
  server.setFaults(faults);
  // Read after arrange, because a case may itself change the default input, as NoUsableInput does
  // by setting it to 0.
  const AudioObjectID inputBefore = server.defaultInput();
  AudioBridge bridge(services());
  try {
    bridge.start();
    FAIL() << "started";
  } catch (const AudioBridge::Issue& issue) {
    EXPECT_EQ(issue.description(), GetParam().text);
  }
  EXPECT_FALSE(bridge.routeValid());
  EXPECT_EQ(microphoneRunning(), 0u);
  EXPECT_EQ(pauses, GetParam().pauses);
  // In this case the input is switched during start() by someone else, and the bridge must leave
  // that choice alone, so the earlier input isn't expected back.
  if (std::string(GetParam().name) != "InputChangedDuringSetup") {
    EXPECT_EQ(server.defaultInput(), inputBefore);
  }
}

// Ordered along the steps of start(). A failed enqueue shows only when the queue is about to
// start, since prepareQueue() doesn't check its refills. The last two cases with a count run out
// their waits: select() pauses after each of 50 reads, while the route loop skips the pause before
// its first check and so makes 49.
const StartFailure kStartFailures[] = {
    {"NoUsableInput", [](AudioBridgeTest& t, ServerFaults&) { t.server.chooseDefaultInput(0); },
     "Choose a working Mac microphone and reconnect."},
    {"QueueNotCreated", [](AudioBridgeTest&, ServerFaults& f) { f.newOutput = -50; },
     "Couldn’t prepare microphone audio (-50)."},
    {"QueueMissing", [](AudioBridgeTest&, ServerFaults& f) { f.newOutputMissing = true; },
     "Couldn’t prepare microphone audio (0)."},
    {"NotBound", [](AudioBridgeTest&, ServerFaults& f) { f.bind = -66680; },
     "Couldn’t bind the virtual microphone (-66680)."},
    {"BoundElsewhere", [](AudioBridgeTest&, ServerFaults& f) { f.boundReadsBack = kBuiltInUID; },
     "Couldn’t bind the virtual microphone (0)."},
    {"NoBuffer", [](AudioBridgeTest&, ServerFaults& f) { f.allocationFailing = 3; },
     "Couldn’t prepare the voice buffer."},
    {"BufferNotQueued", [](AudioBridgeTest&, ServerFaults& f) { f.enqueueFailing = 2; },
     "The virtual microphone wouldn’t start."},
    {"QueueNotStarted", [](AudioBridgeTest&, ServerFaults& f) { f.start = -66681; },
     "The virtual microphone wouldn’t start."},
    {"InputChangedDuringSetup",
     [](AudioBridgeTest& t, ServerFaults& f) {
       // The headset exists before start(), but becomes the input only once the queue has started,
       // between the two reads that start() compares.
       const AudioObjectID headset = t.server.addDevice({"HeadsetMicrophone", "Headset"});
       f.afterQueueStart = [&t, headset] { t.server.chooseDefaultInput(headset); };
     },
     "The Mac microphone changed during setup. Please reconnect."},
    {"InputNotSwitched", [](AudioBridgeTest&, ServerFaults& f) { f.defaultInputWrite = -1; },
     "Couldn’t select the Valtric microphone."},
    {"InputNeverSwitches", [](AudioBridgeTest&, ServerFaults& f) { f.defaultInputIgnored = true; },
     "Couldn’t select the Valtric microphone.", 50},
    {"RouteNeverValid", [](AudioBridgeTest&, ServerFaults& f) { f.runningReadsAs = 0; },
     "The microphone route changed. Please reconnect.", 49},
};

// GoogleTest builds test names from these, so each case name must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Bridge, AudioBridgeStartFailure, ::testing::ValuesIn(kStartFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioBridgeTest, ABusyMicrophoneIsNotTaken) {
  LoopbackProbe other;
  ASSERT_EQ(server.attach(kMicrophoneUID, other), 0);
  AudioBridge bridge(services());
  try {
    bridge.start();
    FAIL() << "started";
  } catch (const AudioBridge::Issue& issue) {
    EXPECT_EQ(issue.description(), "The virtual microphone is busy. End the other session and reconnect.");
  }
  EXPECT_EQ(server.defaultInput(), builtIn);
  server.detach(kMicrophoneUID, other);
}

TEST_F(AudioBridgeTest, StopPutsThePreviousInputBackOnlyWhenNobodyChangedIt) {
  // The expected input is a function because the headset gets its object only when during has run.
  // With the previous microphone gone or not alive, the virtual one stays the default.
  struct Case {
    const char* name;
    std::function<void(AudioBridgeTest&)> during;
    std::function<AudioObjectID(AudioBridgeTest&)> after;
  } cases[] = {
      {"untouched", [](AudioBridgeTest&) {}, [](AudioBridgeTest& t) { return t.builtIn; }},
      {"user chose another",
       [](AudioBridgeTest& t) {
         t.server.chooseDefaultInput(t.server.addDevice({"HeadsetMicrophone", "Headset"}));
       },
       [](AudioBridgeTest& t) { return t.server.device("HeadsetMicrophone"); }},
      {"previous unplugged", [](AudioBridgeTest& t) { t.server.removeDevice(t.builtIn); },
       [](AudioBridgeTest& t) { return t.microphone(); }},
      {"previous not alive",
       [](AudioBridgeTest& t) { t.server.changeDevice(t.builtIn, [](StandInDevice& d) { d.alive = false; }); },
       [](AudioBridgeTest& t) { return t.microphone(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one server, so devices left by the constructor or the last case are removed
    // first, until device() finds none.
    for (const char* uid : {kBuiltInUID, "HeadsetMicrophone"})
      while (AudioObjectID id = server.device(uid)) server.removeDevice(id);
    builtIn = server.addDevice({kBuiltInUID, "MacBook Pro Microphone"});
    server.chooseDefaultInput(builtIn);
    AudioBridge bridge(services());
    bridge.start();
    c.during(*this);
    // Changing the default input breaks the route; losing the previous microphone doesn't, because
    // routeValid() never looks at it.
    const bool stillMicrophone = server.defaultInput() == microphone();
    EXPECT_EQ(bridge.routeValid(), stillMicrophone);
    bridge.stop();
    EXPECT_EQ(server.defaultInput(), c.after(*this));
    bridge.stop();  // a second stop changes nothing
    EXPECT_EQ(server.defaultInput(), c.after(*this));
  }
}

TEST_F(AudioBridgeTest, AFailedBufferBreaksTheRoute) {
  ServerFaults faults;
  // Enqueues 1 to 4 are the fills in prepareQueue(), so start() succeeds and the sixth fails
  // during playback.
  faults.enqueueFailing = 6;  // the second refill by the callback
  server.setFaults(faults);
  AudioBridge bridge(services());
  bridge.start();
  EXPECT_TRUE(bridge.routeValid());
  LoopbackProbe probe;
  ASSERT_EQ(server.attach(kMicrophoneUID, probe), 0);
  // Three cycles are 1536 frames, enough to finish three buffers of 480 and so reach the failing
  // refill.
  server.runCycles(3);
  server.detach(kMicrophoneUID, probe);
  EXPECT_FALSE(bridge.routeValid());
}

TEST_F(AudioBridgeTest, VoiceReadersAreTheAgentAndTheScreenRecorderOnly) {
  constexpr int kAgent = 500, kReplayd = 600, kRecorder = 700, kElsewhere = 800;
  // The last entry has the service's bundle identifier but another path, so it must not count as
  // the screen recorder. Process 901, used below, has no entry.
  apps.apps = {{kAgent, {"vor.avovud.ude.zoze", "/Applications/Valtric.app/Contents/MacOS/Valtric"}},
               {kReplayd, {"com.apple.replayd", "/usr/libexec/replayd"}},
               {kRecorder, {"com.example.recorder", "/Applications/Recorder.app/Contents/MacOS/Recorder"}},
               {kElsewhere, {"com.apple.replayd", "/tmp/replayd"}}};
  AudioBridge bridge(services());
  bridge.start();
  const AudioObjectID mic = microphone();
  struct Reader {
    std::optional<int> pid;
    bool running = true;
    bool readsMicrophone = true;
  };
  // voice, any and agentUsing are the answers of hasVoiceReader(), anyInputClient() and
  // isUsingInput() for the agent. With the screen recorder alone, the first two hold and the third
  // doesn't; another recorder next to the agent breaks only voice.
  struct Case {
    const char* name;
    std::vector<Reader> readers;
    bool voice;
    bool any;
    bool agentUsing;
  } cases[] = {
      {"nobody", {}, false, false, false},
      {"agent", {{kAgent}}, true, true, true},
      {"agent and replayd", {{kAgent}, {kReplayd}}, true, true, true},
      {"replayd alone", {{kReplayd}}, true, true, false},
      {"agent and another recorder", {{kAgent}, {kRecorder}}, false, true, true},
      {"replayd at another path", {{kAgent}, {kElsewhere}}, false, true, true},
      {"a process that is no application", {{kAgent}, {901}}, false, true, true},
      {"an unreadable process identifier", {{kAgent}, {std::nullopt}}, false, true, true},
      {"a recorder not running input", {{kAgent}, {kRecorder, false}}, true, true, true},
      {"a recorder of another device", {{kAgent}, {kRecorder, true, false}}, true, true, true},
      {"only others elsewhere", {{kRecorder, true, false}}, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioServer::ProcessTable table;
    for (const auto& r : c.readers)
      table.push_back(StandInProcess{r.pid, r.running, r.readsMicrophone ? std::vector{mic} : std::vector{builtIn}});
    server.replaceProcesses(table);
    EXPECT_EQ(bridge.hasVoiceReader(kAgent), c.voice);
    EXPECT_EQ(bridge.anyInputClient(), c.any);
    EXPECT_EQ(bridge.isUsingInput(kAgent), c.agentUsing);
    // Matters most for the unreadable identifier, which readers() lists as 0.
    EXPECT_FALSE(bridge.isUsingInput(0));
  }
  bridge.stop();
  // The agent goes on reading the microphone, so an empty answer comes from stop() having cleared
  // the selection.
  server.replaceProcesses({StandInProcess{kAgent, true, {mic}}});
  EXPECT_FALSE(bridge.anyInputClient());  // nothing selected any more
}

// Devices that stand in for the virtual microphone and the previous driver.
StandInDevice virtualDevice(const char* uid, bool alive = true, std::uint32_t outputs = 1, bool canBeInput = true) {
  return {uid, "Valtric Microphone", alive, canBeInput, 1, outputs, false};
}

// Starts the server with no driver bundle, so the only virtual devices are those a test adds.
class AudioBridgeAvailability : public AudioBridgeTest {
 protected:
  AudioBridgeAvailability() : AudioBridgeTest({}) {}
};

TEST_F(AudioBridgeAvailability, PicksTheFirstUsableDeviceByIdentifier) {
  // In "both" the previous driver's device is added first and still loses, because the order of
  // identifiers() decides. In the last case the search stops at the dead first device, although a
  // usable one with the same identifier follows.
  struct Case {
    const char* name;
    std::vector<StandInDevice> devices;
    std::optional<std::string> uid;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"the previous driver's only", {virtualDevice("CorvaleMicrophone_UID")}, "CorvaleMicrophone_UID"},
      {"both",
       {virtualDevice("CorvaleMicrophone_UID"), virtualDevice("ValtricLiveMicrophone_UID")},
       "ValtricLiveMicrophone_UID"},
      {"ours not alive",
       {virtualDevice("ValtricLiveMicrophone_UID", false), virtualDevice("CorvaleMicrophone_UID")},
       "CorvaleMicrophone_UID"},
      {"ours without output, the previous not alive",
       {virtualDevice("ValtricLiveMicrophone_UID", true, 0), virtualDevice("CorvaleMicrophone_UID", false)},
       std::nullopt},
      {"ours no input device", {virtualDevice("ValtricLiveMicrophone_UID", true, 1, false)}, std::nullopt},
      {"the first of two with our identifier decides",
       {virtualDevice("ValtricLiveMicrophone_UID", false), virtualDevice("ValtricLiveMicrophone_UID")},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<AudioObjectID> added;
    for (const auto& d : c.devices) added.push_back(server.addDevice(d));
    EXPECT_EQ(AudioBridge::availableUID(server), c.uid);
    EXPECT_EQ(AudioBridge::available(server), c.uid.has_value());
    for (AudioObjectID id : added) server.removeDevice(id);
  }
}

TEST_F(AudioBridgeAvailability, WithoutAnyVirtualDeviceStartAsksForTheInstall) {
  AudioBridge bridge(services());
  try {
    bridge.start();
    FAIL() << "started";
  } catch (const AudioBridge::Issue& issue) {
    EXPECT_EQ(issue.description(), "Install Valtric Microphone on the Mac, then reconnect.");
  }
}

TEST_F(AudioBridgeTest, TheBuiltMicrophoneIsAvailable) { EXPECT_EQ(AudioBridge::availableUID(server), kMicrophoneUID); }

}  // namespace
}  // namespace valtric::voice
