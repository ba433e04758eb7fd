// A voice test on the machine's sound server: a private PulseAudio daemon with the audio layer on it,
// and the agent app recording the default input with parecord while its voice mode is on.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_interface/mach_time.hpp"
#include "platform/sound_server/sound_server_audio.hpp"
#include "tests/support/audio/microphone_host.hpp"
#include "tests/support/audio/pulse_daemon.hpp"
#include "tests/support/cli/child_process.hpp"
#include "tools/desktop/model/agent_app.hpp"

namespace valtric::testing {

class SoundServerAgent {
 public:
  SoundServerAgent(tools::desktop::AgentApp& agent, std::filesystem::path recording) : recording(std::move(recording)) {
    // The sound server plays on the host's own clock, not on the virtual one of a simulated server.
    valtric_use_host_clock(nullptr);
    sound = platform::sound_server::SoundServerAudio::connect(
        {daemon.server(), {builtDriverBundle()}, std::nullopt, daemon.privateFolder()});
    if (!sound) throw std::runtime_error("no sound server");
    agent.onVoice = [this](tools::desktop::AgentApp& app, bool on) {
      if (on && !recorder) {
        recorder =
            daemon.record(this->recording, "", {"--property=application.process.id=" + std::to_string(app.pid())});
      } else if (!on && recorder) {
        recorder->signal(SIGINT);
        recorder->wait(std::chrono::seconds(5));
      }
    };
  }

  std::vector<std::int16_t> recorded() const { return recordedSamples(recording); }

  PulseDaemon daemon;
  std::unique_ptr<platform::sound_server::SoundServerAudio> sound;
  std::unique_ptr<ChildProcess> recorder;
  std::filesystem::path recording;
};

}  // namespace valtric::testing
