// The voice road on the machine's sound server: the phone's voice, as the live-link host hands it
// on, through the voice session and the audio bridge into the hosted virtual microphone, published
// to a private PulseAudio daemon, where the agent app records it from the default input with
// parecord. The companion's test takes the same road from the live link itself.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "host_interface/mach_time.hpp"
#include "platform/sound_server/sound_server_audio.hpp"
#include "tests/support/audio/sound_server_agent.hpp"
#include "tests/support/voice/voice_call_fixture.hpp"

namespace valtric::voice {
namespace {

using testing::VoiceCallTest;

using testing::rampArrived;
using testing::rampBlock;

class VoiceThroughTheSoundServer : public VoiceCallTest {
 protected:
  // The fixture's simulated server is left unused.
  VoiceThroughTheSoundServer() {
    services.emplace(AudioBridge::Services{*server.sound, model.workspace(), [](double) {}});
  }

  // The phone's 20 ms as the sound server plays it: in real time.
  void step() {
    if (call && !call->ending()) call->sound(rampBlock(blocks++));
    pass(0.02);
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }

  valtric::testing::SoundServerAgent server{*agentApp, runtime.path() / "agent.raw"};
  int blocks = 0;
  std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

TEST_F(VoiceThroughTheSoundServer, TheAgentRecordsThePhonesVoiceFromTheDefaultInput) {
  audioOn = false;  // the phone's voice is the ramp of `step`
  run();
  for (int i = 0; i < 400 && !call->enabled() && !call->ending(); ++i) step();
  ASSERT_TRUE(call->enabled()) << call->lastState() << " / " << endReason();
  EXPECT_EQ(server.daemon.pactl({"get-default-source"}), std::string(valtric::testing::kMicrophoneUID) + "\n");
  for (int i = 0; i < 60; ++i) step();
  call->finish("Stopped");
  ASSERT_TRUE(server.recorder);
  EXPECT_EQ(host->ends, std::vector<std::string>{"Stopped"});
  EXPECT_EQ(server.daemon.pactl({"get-default-source"}), std::string(valtric::testing::PulseDaemon::microphone) + "\n")
      << "the user's microphone is back";

  // What reached the agent: the phone's samples, in order, none lost; only silence between them
  // where the playback waited for more.
  EXPECT_TRUE(rampArrived(server.recorded(), 960 * 40))
      << call->audioBlocks() << " blocks heard; most of the 60 blocks, the last are still on their way at the end";
}

}  // namespace
}  // namespace valtric::voice
