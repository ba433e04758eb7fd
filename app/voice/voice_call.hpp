// One voice session between the iPhone, the agent app and the viewer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cli/session.hpp"
#include "cli/setup.hpp"
#include "live/live_link.hpp"
#include "phone/device/device_session.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "platform/serial_queue.hpp"
#include "voice/audio_bridge.hpp"

namespace valtric::voice {

class VoiceCall;

// What a voice session needs of the companion and the phone service that
// host it. Called on the main thread.
class VoiceHost {
 public:
  virtual ~VoiceHost() = default;
  // The phone service's device session: control of the phone.
  virtual std::shared_ptr<phone::device::DeviceSession> deviceSession() = 0;
  // Runs `task` on the phone service's worker queue.
  virtual void onWorker(std::function<void()> task) = 0;
  // The phone service counts the phone as ready for control.
  virtual bool phoneReady() = 0;
  virtual void log(const std::string& text) = 0;
  // The session has ended with `reason`.
  virtual void finished(VoiceCall& call, const std::string& reason) = 0;
  // The agent app still holds the microphone: the host stops the bridge later.
  virtual void deferRestore(std::shared_ptr<AudioBridge> bridge, std::shared_ptr<cli::Session> agent) = 0;
};

// One live voice session between the phone app and the agent app: the
// phone's pictures in the viewer, its voice in the virtual microphone, the
// agent driven into voice mode, and short status texts back to the phone.
// A timer-driven check of the whole chain ends it with a reason the user can
// act on. Lives on the main thread; the audio bridge runs on its own queue.
class VoiceCall : public std::enable_shared_from_this<VoiceCall> {
 public:
  static constexpr std::string_view request =
      "Only use this iPhone. Tap the image or drag to swipe. Use the controls here for Home and text.";

  struct Parts {
    std::unique_ptr<phone::viewer::CanvasWindow> window;
    std::optional<AudioBridge::Services> audio;  // the system's when none
    cli::SetupSettings setup;
  };

  // Takes the per-user task lock for the session's life; throws its Failure.
  static std::shared_ptr<VoiceCall> make(std::weak_ptr<VoiceHost> host, std::shared_ptr<live::LiveLink> wire,
                                         Parts parts);
  ~VoiceCall();
  VoiceCall(const VoiceCall&) = delete;
  VoiceCall& operator=(const VoiceCall&) = delete;

  void start();
  // The session's step; runs at most every 0.22 s.
  void tick();
  // One audio message of signed 16-bit little-endian samples.
  void sound(live::ByteView audio);
  void picture(const platform::Image& image);
  // The link's recovery result.
  void recovery(bool ok);
  // Ends the session once.
  void finish(const std::string& reason);
  // The status text for the viewer, the phone and the log.
  void state(const std::string& text);
  // Drives the agent app into voice mode once everything else is ready.
  void advance();
  // The stale-media check of the tick on its own.
  void checkForGap();

  phone::viewer::PhoneCanvas& window() { return *window_; }
  // Where the bridge is started, written and stopped.
  platform::SerialQueue& audioQueue() { return *audio_; }
  const std::shared_ptr<live::LiveLink>& wire() const { return wire_; }
  // Pictures that arrived as JPEG, counted by the companion.
  int jpegCount = 0;

  bool enabled() const { return enabled_; }
  bool paused() const { return pausedAt_.has_value(); }
  bool ending() const { return ending_; }
  bool voiceRequested() const { return voiceRequested_; }
  double level() const { return level_; }
  int audioBlocks() const { return audioBlocks_; }
  int signalBlocks() const { return signalBlocks_; }
  const std::string& lastState() const { return lastState_; }

 private:
  VoiceCall(std::weak_ptr<VoiceHost> host, std::shared_ptr<live::LiveLink> wire, Parts parts);
  void startAudio();
  void answer(const std::string& text, const std::string& id);
  bool staleMedia();
  void pause();
  void verifyControl();
  bool tickPaused(double t);
  bool tickAgent(double t);
  void tickListening(double t, bool stop, bool reader);
  void tickWaitingForVoice(double t, bool stop, bool reader);
  void driveAgent();
  void failUnlessReady(bool ready);
  void endAgent();
  void releaseMicrophone();
  bool offered(std::string_view title);
  bool agentUnavailable();
  bool ask(const std::function<bool(AudioBridge&)>& question);
  void send(live::LiveKind kind, std::string_view text = {});
  void log(const std::string& text);
  double now() const;

  std::shared_ptr<phone::viewer::PhoneCanvas> window_;
  std::shared_ptr<live::LiveLink> wire_;
  std::shared_ptr<AudioBridge> bridge_;
  std::unique_ptr<platform::SerialQueue> audio_;
  std::weak_ptr<VoiceHost> host_;
  std::shared_ptr<phone::device::DeviceSession> source_;
  cli::SetupSettings setup_;
  std::shared_ptr<cli::Session> val_;
  int lock_ = -1;

  bool ending_ = false;
  bool starting_ = false;
  bool voiceRequested_ = false;
  bool enabled_ = false;
  bool audioReady_ = false;
  bool sawSignal_ = false;
  double lastAudio_ = 0;
  double lastSignal_ = 0;
  double lastCheck_ = 0;
  double voiceAt_ = 0;
  double readyAt_ = 0;
  std::optional<double> missingSince_;
  std::optional<double> pausedAt_;
  bool waitingForLink_ = false;
  double keyRequested_ = 0;
  bool controlChecked_ = false;
  bool checkingControl_ = false;
  double nextCheck_ = 0;
  std::int64_t checkSerial_ = 0;
  double began_ = 0;
  int audioBlocks_ = 0;
  int signalBlocks_ = 0;
  double level_ = 0;
  std::optional<std::string> pendingReason_;
  std::string lastState_;
};

}  // namespace valtric::voice
