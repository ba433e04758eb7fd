/*
 * Runs a `VoiceCall` against the fixture's agent app, audio server, host and phone side, then
 * checks what each was left with. A test changes the fixture's inputs, such as `peak`, `audioOn`
 * or `picturesOn`, moves time on with `pass` or `runUntil`, and reads the outcome from the call,
 * `host->ends` and `statuses()`. `listen()` brings a session up to "Listening", while `make()`
 * serves tests that only feed it blocks. `statuses()` returns what the phone received since it was
 * last asked, so some tests call it once just to drop the start-up texts.
 */
#include "voice/voice_call.hpp"

#include <gtest/gtest.h>

#include "live/live_answer.hpp"
#include "tests/support/voice/voice_call_fixture.hpp"

namespace valtric::voice {
namespace {

using testing::block;
using testing::VoiceCallTest;

TEST_F(VoiceCallTest, DrivesTheAgentIntoVoiceAndListens) {
  listen();
  EXPECT_EQ(agentApp->submissions.size(), 1u);
  EXPECT_NE(agentApp->submissions[0].find("operate ONLY the iPhone in the Varora Orrin \u00b7 iPhone window"),
            std::string::npos);
  EXPECT_TRUE(agentApp->voice());
  EXPECT_EQ(audio.defaultInput(), audio.device(valtric::testing::kMicrophoneUID));
  EXPECT_TRUE(call->window().inputEnabled());
  // The exact list also proves that ticks repeating "Listening" send nothing more to the phone.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Warming up", "Listening"}));
  EXPECT_EQ(call->window().ui().status(), "Listening");
}

TEST_F(VoiceCallTest, LevelAndSignalFollowEachBlocksPeak) {
  make();
  struct Step {
    int peak;
    double level;
  };
  // A loud block sets the level at once, capped at 1.0, and a silent one keeps 0.8 of the level
  // before it: 1.0, 0.8, then 0.8 × 0.8 = 0.64.
  const Step steps[] = {{4800, 1.0}, {0, 0.8}, {0, 0.64}, {32767, 1.0}};
  for (auto step : steps) {
    call->sound(block(step.peak));
    EXPECT_DOUBLE_EQ(call->level(), step.level) << step.peak;
  }
}

TEST_F(VoiceCallTest, BlocksOfOddOrTooFewBytesAreIgnored) {
  make();
  call->sound(live::Bytes{1});
  call->sound(live::Bytes{1, 2, 3});
  EXPECT_EQ(call->audioBlocks(), 0);
  // One zero sample is a valid block, so it is counted as audio but not as signal.
  call->sound(live::Bytes{0, 0});
  EXPECT_EQ(call->audioBlocks(), 1);
  EXPECT_EQ(call->signalBlocks(), 0);
  call->sound(block(1200));
  // The level isn't linear in the peak: 1200 is a quarter of 4800, which gives 1.0, yet it reads
  // 0.5.
  EXPECT_DOUBLE_EQ(call->level(), 0.5);
  EXPECT_EQ(call->signalBlocks(), 1);
}

struct StartupCase {
  const char* name;
  bool pictures;
  int peak;
  bool readsMicrophone;
  double voiceStartDelay;
  std::string reason;
};

// GoogleTest finds this by its name and signature, and shows the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class VoiceCallStartup : public VoiceCallTest, public ::testing::WithParamInterface<StartupCase> {};

TEST_P(VoiceCallStartup, EndsWithTheReasonAtItsLimit) {
  const auto& c = GetParam();
  // The inputs must be set before `run()`, since the session's clocks start there.
  picturesOn = c.pictures;
  peak = c.peak;
  readsMicrophone = c.readsMicrophone;
  agentApp->voiceStartDelay = c.voiceStartDelay;
  run();
  // Brackets the limit from both sides: nothing may end in the first 14 s, and the end must come
  // within the next 20.
  runUntil([&] { return !host->ends.empty(); }, 14);
  EXPECT_TRUE(host->ends.empty()) << "ended before its limit: " << endReason();
  runUntil([&] { return !host->ends.empty(); }, 20);
  EXPECT_EQ(endReason(), c.reason);
  EXPECT_EQ(host->ends.size(), 1u);
}

// `advance()` waits for a live window and a first signal, so the first two cases end before the
// agent is driven. The last two get as far as pressing "Start Voice" and run into its 15 s limit.
INSTANTIATE_TEST_SUITE_P(
    Limits, VoiceCallStartup,
    ::testing::Values(
        StartupCase{"NoPicture", false, 3000, true, 0.3, "No iPhone video. Share your full screen."},
        StartupCase{"SilentAudio", true, 0, true, 0.3, "Silent input. Stop mirroring and start again."},
        StartupCase{"NoVoice", true, 3000, true, -1,
                    "Valtric didn\u2019t start voice. Check the Valtric window on your Mac for a message."},
        StartupCase{"VoiceWithoutMicrophone", true, 3000, false, 0.3,
                    "Valtric started voice but didn\u2019t use the paired microphone. Check the input on your "
                    "Mac."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VoiceCallTest, QuietSpeechWarnsThenTimesOut) {
  listen();
  peak = 400;  // a signal, but no speech
  // 164 s stays just under the warning at 165, the next 5 s land between it and the limit at 180,
  // and the final wait of up to 15 s crosses that limit.
  pass(164);
  EXPECT_EQ(call->lastState(), "Listening");
  pass(5);
  EXPECT_EQ(call->lastState(), "Ending soon");
  EXPECT_TRUE(host->ends.empty());
  runUntil([&] { return !host->ends.empty(); }, 15);
  EXPECT_EQ(endReason(), "Session timed out");
}

TEST_F(VoiceCallTest, VoiceGoneFromTheAgentEndsTheSession) {
  listen();
  // Takes away the microphone's reader, one of the two signs `tickListening` needs.
  audio.replaceProcesses({});
  pass(0.6);
  EXPECT_TRUE(host->ends.empty()) << "0.7 s of grace";
  runUntil([&] { return !host->ends.empty(); }, 2);
  EXPECT_EQ(endReason(), "Voice ended");
}

// The companion holds the only reference to its call and drops it when the call reports its end,
// which a tick of the call itself may do.
TEST_F(VoiceCallTest, AHostHoldingTheOnlyReferenceMayDropTheCallInsideTheTickThatEndsIt) {
  listen();
  // The move leaves the fixture without a reference, so `call` must not be used below. The weak
  // pointer shows that the object was really destroyed.
  host->owned = std::move(call);
  std::weak_ptr<VoiceCall> held = host->owned;
  audio.replaceProcesses({});
  runUntil([&] { return !host->ends.empty(); }, 2);
  EXPECT_EQ(endReason(), "Voice ended");
  EXPECT_TRUE(held.expired());
}

TEST_F(VoiceCallTest, StaleMediaPausesUntilFreshMediaAndControlReturn) {
  listen();
  // Pictures keep coming, so stale audio alone is enough to pause.
  audioOn = false;
  pass(0.8);
  EXPECT_TRUE(call->paused());
  EXPECT_FALSE(call->window().inputEnabled());
  EXPECT_EQ(call->lastState(), "Reconnecting\u2026");
  EXPECT_EQ(call->window().ui().counter(), "Control paused");
  audioOn = true;
  pass(2);
  EXPECT_TRUE(call->paused()) << "waits for the link to come back";
  call->recovery(true);
  runUntil([&] { return !call->paused(); }, 3);
  EXPECT_FALSE(call->paused());
  // Gives the session time for a tick after the pause, which puts "Listening" back.
  pass(0.5);
  EXPECT_EQ(call->lastState(), "Listening");
  EXPECT_TRUE(call->window().inputEnabled());
  EXPECT_TRUE(host->ends.empty());
}

TEST_F(VoiceCallTest, APauseLongerThanTheRecoveryWindowEnds) {
  listen();
  audioOn = picturesOn = false;  // fresh media only arrive 2 s after the link is back
  call->recovery(false);
  // The link returns at 14 s and the session is still alive at 14.9. Media return only at 16 s,
  // too late to save it.
  pass(14);
  call->recovery(true);
  pass(0.9);
  EXPECT_TRUE(host->ends.empty());
  pass(1.1);
  audioOn = picturesOn = true;
  runUntil([&] { return !host->ends.empty(); }, 2);
  EXPECT_EQ(endReason(), "Couldn\u2019t reconnect. Check both devices and start again.");
}

TEST_F(VoiceCallTest, AnswersGoToThePhoneOnlyWhenTheyMayAndCheckOut) {
  listen();
  statuses();
  const std::string id = "5B3C8F0E-1D2A-4B6C-9E7F-0123456789AB";
  call->window().onAnswer("refused: replies are off", id);
  call->window().ui().setCanReply(true);
  call->window().onAnswer("   \n  ", id);
  call->window().onAnswer("  It is 4.  ", id);
  // The first frame waiting is the valid answer, so neither the refused nor the blank one was
  // sent. The frame carries the text with its spaces, and decoding trims them.
  auto frame = phoneSide.control->readMessage();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, 6);
  EXPECT_EQ(frame->text(), id + "  It is 4.  ");
  auto decoded = live::LiveAnswer::decode(frame->payload);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->second, "It is 4.");
  EXPECT_EQ(statuses(), std::vector<std::string>{}) << "nothing else was sent";
}

TEST_F(VoiceCallTest, FinishLeavesTheAgentAndTheMicrophoneAsTheyWere) {
  listen();
  call->finish("Stopped");
  // A second finish changes nothing: the host hears one reason and the agent is stopped once.
  call->finish("again");
  EXPECT_EQ(host->ends, std::vector<std::string>{"Stopped"});
  EXPECT_FALSE(agentApp->voice());
  EXPECT_EQ(agentApp->stops, 1);
  EXPECT_EQ(audio.defaultInput(), microphone);
  EXPECT_FALSE(host->deferred);
  EXPECT_TRUE(call->window().ended());
  auto& logs = host->logs;
  EXPECT_NE(std::find_if(logs.begin(), logs.end(), [](auto& l) { return l.starts_with("Live \u00b7 closed \u00b7 "); }),
            logs.end());
}

TEST_F(VoiceCallTest, AMicrophoneStillInUseIsLeftToTheHost) {
  listen();
  // Outlasts the 2 s and 3 s waits in `endAgent`, so `releaseMicrophone` finds voice still on and
  // hands the bridge over. The default input returns only when the host stops that bridge.
  agentApp->voiceStopDelay = 60;  // the agent keeps voice and the microphone
  call->finish("Stopped");
  ASSERT_TRUE(host->deferred);
  EXPECT_EQ(audio.defaultInput(), audio.device(valtric::testing::kMicrophoneUID));
  host->deferred->stop();
  EXPECT_EQ(audio.defaultInput(), microphone);
}

TEST_F(VoiceCallTest, CounterShowsTheTimeSinceReadyAndTheActions) {
  listen();
  double ready = loop.clock().now();
  for (int i = 0; i < 7; ++i) call->window().home();
  // An empty task run in sync waits until the queued Home actions are done, so all 7 are counted.
  call->window().queue().sync([] {});
  // The counter changes only on a tick, at most every 0.22 s, so 0.3 s past 125 leaves room for
  // one. 125 s is 2 min 5 s.
  pass(125.3 - (loop.clock().now() - ready));  // past the tick after 125 s
  EXPECT_EQ(call->window().actions(), 7);
  EXPECT_EQ(call->window().ui().counter(), "02:05   \u00b7   7 actions");
  EXPECT_GT(call->window().ui().level(), 0.7);
}

TEST_F(VoiceCallTest, StatusTextsAreNotRepeatedButReconnectingIsResent) {
  listen();
  statuses();
  call->state("Listening");
  call->recovery(false);
  call->recovery(true);
  // The repeated "Listening" is missing, while each recovery result sends its own "Reconnecting…".
  EXPECT_EQ(statuses(), (std::vector<std::string>{"Reconnecting\u2026", "Reconnecting\u2026"}));
}

}  // namespace
}  // namespace valtric::voice
