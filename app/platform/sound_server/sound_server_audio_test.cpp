#include "platform/sound_server/sound_server_audio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>

#include "tests/support/audio/microphone_host.hpp"
#include "tests/support/audio/pulse_daemon.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric::platform::sound_server {
namespace {

using testing::kMicrophoneUID;
using testing::PulseDaemon;

constexpr PCMFormat kSixteenBitMono{48000.0, kPCMSignedInteger | kPCMPacked, 2, 1, 2, 1, 16};
constexpr std::uint32_t kBufferBytes = 960;

std::optional<std::uint32_t> u32(AudioSystem& audio, AudioObjectID object, std::uint32_t selector,
                                 std::uint32_t scope = kScopeGlobal) {
  return valueOf(audio.read(object, {selector, scope}));
}

std::vector<AudioObjectID> list(AudioSystem& audio, AudioObjectID object, std::uint32_t selector,
                                std::uint32_t scope = kScopeGlobal) {
  return objectListOf(audio.read(object, {selector, scope}));
}

AudioStatus choose(AudioSystem& audio, AudioObjectID device) {
  std::uint8_t value[4];
  std::memcpy(value, &device, 4);
  return audio.write(kSystemObject, {kDefaultInputDevice}, value);
}

// Plays `total` samples of the ramp, then silence, 10 ms a buffer.
struct Feeder {
  std::int64_t total;
  std::atomic<std::int64_t> played{0};

  static void refill(void* user, AudioOutputQueue& queue, AudioQueueBuffer& buffer) {
    auto* self = static_cast<Feeder*>(user);
    auto* samples = static_cast<std::int16_t*>(buffer.data);
    for (std::uint32_t i = 0; i < kBufferBytes / 2; ++i) {
      const std::int64_t k = self->played.load();
      samples[i] = k < self->total ? testing::rampSample(k) : 0;
      self->played = k + 1;
    }
    buffer.byteSize = kBufferBytes;
    queue.enqueue(buffer);
  }
};

class SoundServer : public ::testing::Test {
 protected:
  std::unique_ptr<SoundServerAudio> connect() {
    return SoundServerAudio::connect(
        {daemon.server(), {testing::builtDriverBundle()}, std::nullopt, daemon.privateFolder()});
  }

  // Device by unique identifier, and the names the devices carry.
  std::map<std::string, AudioObjectID> devices(AudioSystem& audio) {
    std::map<std::string, AudioObjectID> out;
    for (AudioObjectID id : list(audio, kSystemObject, kDevices)) {
      auto uid = audio.readText(id, {kDeviceUID});
      EXPECT_TRUE(uid) << id;
      if (uid) out[*uid] = id;
    }
    return out;
  }

  // The pipe sources the daemon has loaded for the microphone.
  std::vector<std::string> microphoneModules() {
    std::vector<std::string> out;
    for (const auto& m : daemon.client().modules().value_or(std::vector<ModuleInfo>{}))
      if (m.name == "module-pipe-source" && m.argument.find(kMicrophoneUID) != std::string::npos)
        out.push_back(m.argument);
    return out;
  }

  template <class F>
  bool within(double seconds, F&& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  PulseDaemon daemon;
  valtric::testing::TemporaryFolder scratch;
};

TEST_F(SoundServer, ListsTheServersSourcesWithTheMicrophonePublishedOnceAndSwitchesTheDefault) {
  auto audio = connect();
  ASSERT_TRUE(audio);
  EXPECT_EQ(audio->server().name, "pulseaudio");
  const auto found = devices(*audio);
  ASSERT_EQ(found.size(), 3u);
  for (const char* uid : {kMicrophoneUID, PulseDaemon::microphone, "speaker.monitor"}) EXPECT_TRUE(found.count(uid));
  const AudioObjectID valtric = found.at(kMicrophoneUID), builtIn = found.at(PulseDaemon::microphone);
  EXPECT_EQ(audio->readText(valtric, {kDeviceName}), "Valtric Microphone");
  EXPECT_EQ(audio->readText(builtIn, {kDeviceName}), PulseDaemon::microphoneName);
  // The server itself shows the microphone as a source of that name.
  EXPECT_NE(daemon.pactl({"list", "sources"}).find("Description: Valtric Microphone"), std::string::npos);

  struct Row {
    AudioObjectID device;
    bool outputStream;
  };
  for (auto [device, outputStream] : {Row{valtric, true}, Row{builtIn, false}}) {
    EXPECT_EQ(u32(*audio, device, kDeviceIsAlive), 1u) << device;
    EXPECT_EQ(u32(*audio, device, kCanBeDefaultDevice, kScopeInput), 1u) << device;
    EXPECT_EQ(u32(*audio, device, kIsRunningSomewhere), 0u) << device;
    EXPECT_EQ(list(*audio, device, kDeviceStreams, kScopeOutput).empty(), !outputStream) << device;
    EXPECT_FALSE(list(*audio, device, kDeviceStreams, kScopeInput).empty()) << device;
  }

  EXPECT_EQ(u32(*audio, kSystemObject, kDefaultInputDevice), builtIn);
  EXPECT_EQ(choose(*audio, valtric), 0);
  EXPECT_EQ(u32(*audio, kSystemObject, kDefaultInputDevice), valtric);
  EXPECT_EQ(daemon.pactl({"get-default-source"}), std::string(kMicrophoneUID) + "\n");
  EXPECT_EQ(choose(*audio, builtIn), 0);
  EXPECT_EQ(daemon.pactl({"get-default-source"}), std::string(PulseDaemon::microphone) + "\n");
  EXPECT_NE(choose(*audio, 7), 0);
  EXPECT_EQ(u32(*audio, kSystemObject, kDefaultInputDevice), builtIn);

  audio.reset();
  EXPECT_TRUE(microphoneModules().empty()) << "the microphone goes with the program";
}

TEST_F(SoundServer, AnyProgramRecordsWhatIsPlayedIntoTheMicrophoneBitForBit) {
  auto audio = connect();
  ASSERT_TRUE(audio);
  const AudioObjectID valtric = devices(*audio).at(kMicrophoneUID);
  const auto file = scratch.path() / "recorded.raw";
  auto recorder = daemon.record(file, kMicrophoneUID);

  // The recorder is a process reading the microphone, which now runs.
  auto reads = [&] {
    for (AudioObjectID process : list(*audio, kSystemObject, kProcessObjects)) {
      const auto devices = list(*audio, process, kProcessDevices, kScopeInput);
      if (u32(*audio, process, kIsRunningInput) == 1u && devices == std::vector<AudioObjectID>{valtric})
        return u32(*audio, process, kProcessID) == static_cast<std::uint32_t>(recorder->pid());
    }
    return false;
  };
  ASSERT_TRUE(within(5, reads));
  EXPECT_EQ(u32(*audio, valtric, kIsRunningSomewhere), 1u);

  Feeder feeder{24000};
  AudioStatus status = -1;
  auto queue = audio->newOutput(kSixteenBitMono, &Feeder::refill, &feeder, status);
  ASSERT_TRUE(queue);
  ASSERT_EQ(queue->setCurrentDevice(kMicrophoneUID), 0);
  for (int i = 0; i < 4; ++i) {
    AudioQueueBuffer* buffer = nullptr;
    ASSERT_EQ(queue->allocateBuffer(kBufferBytes, buffer), 0);
    Feeder::refill(&feeder, *queue, *buffer);
  }
  ASSERT_EQ(queue->start(), 0);
  ASSERT_TRUE(within(5, [&] { return feeder.played > feeder.total + 9600; }));
  queue.reset();
  recorder->signal(SIGINT);
  ASSERT_TRUE(recorder->wait(std::chrono::seconds(5)));

  const auto recorded = testing::recordedSamples(file);
  auto first = std::find_if(recorded.begin(), recorded.end(), [](std::int16_t s) { return s != 0; });
  ASSERT_NE(first, recorded.end()) << "nothing reached the recorder";
  ASSERT_LE(first + feeder.total, recorded.end());
  for (std::int64_t k = 0; k < feeder.total; ++k) ASSERT_EQ(first[k], testing::rampSample(k)) << "sample " << k;
}

TEST_F(SoundServer, OneProgramPublishesTheMicrophoneAndAnotherFindsItBusyUntilItGoes) {
  auto first = connect();
  auto second = connect();
  ASSERT_TRUE(first && second);
  devices(*first);
  const AudioObjectID seen = devices(*second).at(kMicrophoneUID);
  EXPECT_EQ(microphoneModules().size(), 1u);
  EXPECT_EQ(u32(*second, seen, kDeviceIsAlive), 1u);
  EXPECT_EQ(u32(*second, seen, kIsRunningSomewhere), 1u) << "another program has it";

  first.reset();
  devices(*second);
  EXPECT_EQ(microphoneModules().size(), 1u);
  EXPECT_EQ(u32(*second, seen, kIsRunningSomewhere), 0u);
}

TEST_F(SoundServer, APipeSourceLeftByAnEndedProgramIsReplaced) {
  const auto left = scratch.path() / "left.pipe";
  daemon.pactl({"load-module", "module-pipe-source", std::string("source_name=") + kMicrophoneUID,
                "file=" + left.string(), "format=s16le", "rate=48000", "channels=1"});
  ASSERT_EQ(microphoneModules().size(), 1u);
  auto audio = connect();
  devices(*audio);
  const auto modules = microphoneModules();
  ASSERT_EQ(modules.size(), 1u);
  EXPECT_EQ(modules[0].find(left.string()), std::string::npos) << modules[0];
  EXPECT_NE(modules[0].find(daemon.privateFolder().string()), std::string::npos) << modules[0];
}

TEST_F(SoundServer, WithoutAPrivateFolderNothingIsPublished) {
  // The working folder is one of the test's own, where a relative lock or pipe would land.
  struct WorkingIn {
    explicit WorkingIn(const std::filesystem::path& folder) { std::filesystem::current_path(folder); }
    ~WorkingIn() { std::filesystem::current_path(before); }
    std::filesystem::path before = std::filesystem::current_path();
  } working(scratch.path());
  auto audio = SoundServerAudio::connect({daemon.server(), {testing::builtDriverBundle()}, std::nullopt, {}});
  ASSERT_TRUE(audio);
  const AudioObjectID valtric = devices(*audio).at(kMicrophoneUID);
  EXPECT_EQ(u32(*audio, valtric, kDeviceIsAlive), 0u);
  EXPECT_TRUE(microphoneModules().empty());
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path()));
}

TEST_F(SoundServer, NoServerGivesNoAudioSystem) {
  EXPECT_FALSE(SoundServerAudio::connect({"unix:" + (scratch.path() / "none").string(), {}, std::nullopt, {}}));
}

}  // namespace
}  // namespace valtric::platform::sound_server
