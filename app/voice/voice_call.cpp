#include "voice/voice_call.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/run_loop.hpp"
#include "base/waits.hpp"
#include "cli/task_lock.hpp"
#include "live/live_answer.hpp"
#include "live/voice_readiness.hpp"

namespace valtric::voice {

namespace {

constexpr std::string_view warmingUp = "Warming up";
constexpr double tickSpacing = 0.22;
constexpr double keyRequestSpacing = 1.0;
constexpr double keyRequestPictureAge = 0.8;
constexpr double controlCheckSpacing = 0.8;
constexpr double startupLimit = 15;
constexpr double pictureSilence = 5;
constexpr double audioSilence = 3;
constexpr double audioWriteAge = 0.2;
constexpr int signalPeak = 500;
constexpr double levelScale = 4800;
constexpr double levelDecay = 0.8;

// Runs `task` on the main thread while the call still exists.
void onMain(const std::weak_ptr<VoiceCall>& call, std::function<void(VoiceCall&)> task) {
  base::mainLoop().post([call, task = std::move(task)] {
    if (auto self = call.lock()) task(*self);
  });
}

// The largest absolute value of signed 16-bit little-endian samples.
int peakOf(live::ByteView audio) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < audio.size(); i += 2) {
    auto sample = static_cast<std::int16_t>(audio[i] | (audio[i + 1] << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

}  // namespace

std::shared_ptr<VoiceCall> VoiceCall::make(std::weak_ptr<VoiceHost> host, std::shared_ptr<live::LiveLink> wire,
                                           Parts parts) {
  return std::shared_ptr<VoiceCall>(new VoiceCall(std::move(host), std::move(wire), std::move(parts)));
}

VoiceCall::VoiceCall(std::weak_ptr<VoiceHost> host, std::shared_ptr<live::LiveLink> wire, Parts parts)
    : wire_(std::move(wire)),
      bridge_(std::make_shared<AudioBridge>(parts.audio ? *parts.audio : AudioBridge::systemServices())),
      audio_(std::make_unique<platform::SerialQueue>("live.audio")),
      host_(std::move(host)),
      setup_(std::move(parts.setup)) {
  if (auto service = host_.lock()) source_ = service->deviceSession();
  window_ = phone::viewer::PhoneCanvas::make(source_, std::string(request), true, std::move(parts.window));
  began_ = lastSignal_ = now();
  lock_ = cli::openTaskLock();
}

VoiceCall::~VoiceCall() {
  if (lock_ >= 0) ::close(lock_);
}

double VoiceCall::now() const { return base::now(); }

void VoiceCall::start() {
  std::weak_ptr<VoiceCall> weak = weak_from_this();
  window_->onAnswer = [weak](const std::string& text, const std::string& id) {
    if (auto self = weak.lock()) self->answer(text, id);
  };
  window_->onEnd = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->finish(reason);
  };
  window_->onReady = [weak] {
    if (auto self = weak.lock()) self->advance();
  };
  window_->start();
  state(std::string(warmingUp));
  send(live::LiveKind::requestKeyframe);
  auto host = host_.lock();
  if (!host) return;
  auto source = source_;
  host->onWorker([weak, source] {
    if (source) source->check();
    bool open = source && source->isOpen();
    if (open) source->setBareInputs(true);
    onMain(weak, [open](VoiceCall& call) {
      if (open) return call.startAudio();
      call.finish(live::controlUnavailable(call.wire()->usingTailscale()));
    });
  });
}

void VoiceCall::startAudio() {
  if (ending_) return;
  std::weak_ptr<VoiceCall> weak = weak_from_this();
  audio_->async([weak, bridge = bridge_] {
    try {
      bridge->start();
      onMain(weak, [](VoiceCall& call) {
        if (call.ending_) return;
        call.audioReady_ = true;
        call.advance();
      });
    } catch (const AudioBridge::Issue& issue) {
      onMain(weak, [text = issue.description()](VoiceCall& call) { call.finish(text); });
    }
  });
}

bool VoiceCall::ask(const std::function<bool(AudioBridge&)>& question) {
  bool answer = false;
  audio_->sync([&] { answer = question(*bridge_); });
  return answer;
}

void VoiceCall::send(live::LiveKind kind, std::string_view text) {
  wire_->send(kind, live::Bytes(text.begin(), text.end()));
}

void VoiceCall::log(const std::string& text) {
  if (auto host = host_.lock()) host->log(text);
}

void VoiceCall::state(const std::string& text) {
  if (text == lastState_) return;
  lastState_ = text;
  window_->setVoiceState(text);
  window_->ui().setStatus(text);
  send(live::LiveKind::status, text);
  log("Live \u00b7 " + text);
}

bool VoiceCall::staleMedia() {
  if (!enabled_ || paused() || window_->freshness().canSend(now())) return false;
  pause();
  wire_->reconnect();
  return true;
}

void VoiceCall::checkForGap() { staleMedia(); }

void VoiceCall::sound(live::ByteView audio) {
  if (ending_ || audio.size() < 2 || audio.size() % 2 != 0) return;
  staleMedia();
  if (waitingForLink_) return;
  lastAudio_ = now();
  window_->freshness().heard(lastAudio_);
  ++audioBlocks_;
  int peak = peakOf(audio);
  level_ = std::max(levelDecay * level_, std::min(std::sqrt(peak / levelScale), 1.0));
  if (peak > 0) {
    ++signalBlocks_;
    sawSignal_ = true;
  }
  if (peak > signalPeak) lastSignal_ = lastAudio_;
  if (!enabled_ || paused() || !window_->inputEnabled()) return;
  auto ticket = window_->freshness().ticket(lastAudio_);
  if (!ticket) return;
  // The audio queue goes before the viewer does, so its tasks may use the viewer's gate.
  audio_->async([bridge = bridge_, freshness = &window_->freshness(), block = live::Bytes(audio.begin(), audio.end()),
                 heard = lastAudio_, ticket, clock = &base::mainLoop().clock()] {
    double at = clock->now();
    if (at - heard < audioWriteAge && freshness->ticket(at) == ticket) bridge->write(block);
  });
}

void VoiceCall::picture(const platform::Image& image) {
  staleMedia();
  if (waitingForLink_ || ending_) return;
  window_->display(image);
}

void VoiceCall::pause() {
  if (!pausedAt_) {
    pausedAt_ = now();
    log("Live \u00b7 controls paused \u00b7 audio " + std::to_string(audioBlocks_) + " \u00b7 video " +
        std::to_string(window_->frames()));
  }
  waitingForLink_ = true;
  controlChecked_ = checkingControl_ = false;
  nextCheck_ = 0;
  ++checkSerial_;
  window_->freshness().pause();
  window_->setInputEnabled(false);
  window_->ui().setLevel(0);
  window_->ui().setCounter("Control paused");
  state(std::string(live::LiveLink::recovering));
}

void VoiceCall::recovery(bool ok) {
  if (ending_) return;
  if (!ok) return pause();
  if (!paused()) return;
  waitingForLink_ = false;
  window_->freshness().pause();
  lastAudio_ = 0;
  sawSignal_ = false;
  keyRequested_ = now();
  send(live::LiveKind::status, live::LiveLink::recovering);
  send(live::LiveKind::requestKeyframe);
}

void VoiceCall::verifyControl() {
  if (checkingControl_ || window_->pending() > 0 || now() < nextCheck_) return;
  auto host = host_.lock();
  if (!host) return;
  checkingControl_ = true;
  std::weak_ptr<VoiceCall> weak = weak_from_this();
  host->onWorker([weak, source = source_, serial = checkSerial_] {
    if (source) source->check();
    bool open = source && source->isOpen();
    onMain(weak, [open, serial](VoiceCall& call) {
      if (call.ending_ || serial != call.checkSerial_) return;
      call.checkingControl_ = false;
      call.nextCheck_ = call.now() + controlCheckSpacing;
      auto host = call.host_.lock();
      call.controlChecked_ = open && host && host->phoneReady();
    });
  });
}

void VoiceCall::answer(const std::string& text, const std::string& id) {
  auto parsed = live::parseAnswerId(id);
  if (!parsed) return;
  live::Bytes packed = live::LiveAnswer::pack(text, *parsed);
  if (!enabled_ || paused() || ending_ || !window_->ui().canReply()) return;
  if (!window_->freshness().canSend(now()) || !live::LiveAnswer::decode(packed)) return;
  wire_->send(live::LiveKind::answer, std::move(packed));
}

// Tick step 3: true when the tick ends here.
bool VoiceCall::tickPaused(double t) {
  if (!paused()) return false;
  if (t - *pausedAt_ >= live::LiveLink::recoveryWindow) {
    finish(std::string(live::LiveLink::recoveryFailed));
    return true;
  }
  if (waitingForLink_) return true;
  if (t - keyRequested_ > keyRequestSpacing && t - window_->lastPicture() > keyRequestPictureAge) {
    keyRequested_ = t;
    send(live::LiveKind::requestKeyframe);
  }
  if (!sawSignal_) return true;
  auto host = host_.lock();
  if (!controlChecked_ || !host || !host->phoneReady()) {
    verifyControl();
    return true;
  }
  if (!window_->freshness().resume(t)) return true;
  log("Live \u00b7 fresh media after " + std::to_string(static_cast<long long>((t - *pausedAt_) * 1000)) + " ms");
  pausedAt_.reset();
  if (!enabled_) state(std::string(warmingUp));
  return false;
}

void VoiceCall::tick() {
  // The host may drop its reference when a step below finishes the call.
  const auto keep = shared_from_this();
  double t = now();
  if (ending_ || starting_ || t - lastCheck_ < tickSpacing) return;
  lastCheck_ = t;
  staleMedia();
  if (tickPaused(t) || ending_) return;
  if (t - began_ > startupLimit) {
    if (!window_->live()) return finish("No iPhone video. Share your full screen.");
    if (!audioReady_ || !sawSignal_) return finish("Silent input. Stop mirroring and start again.");
  }
  if (!enabled_ && ((window_->live() && t - window_->lastPicture() > pictureSilence) ||
                    (lastAudio_ > 0 && t - lastAudio_ > audioSilence))) {
    pause();
    wire_->reconnect();
    return;
  }
  if (audioReady_ && !ask([](AudioBridge& bridge) { return bridge.routeValid(); })) {
    return finish("Microphone changed. Start again.");
  }
  if (!val_ || !voiceRequested_) return advance();
  tickAgent(t);
}

void VoiceCall::finish(const std::string& reason) {
  if (ending_) return;
  if (starting_) {
    pendingReason_ = reason;
    return;
  }
  ending_ = true;
  window_->freshness().pause();
  enabled_ = false;
  window_->setInputEnabled(false);
  log("Live \u00b7 closed \u00b7 " + std::to_string(window_->frames()) + " frames (" + std::to_string(jpegCount) +
      " JPEG) \u00b7 " + std::to_string(window_->actions()) + " actions \u00b7 " + std::to_string(signalBlocks_) + "/" +
      std::to_string(audioBlocks_) + " audio buffers with signal");
  window_->end(reason);
  endAgent();
  releaseMicrophone();
  if (auto host = host_.lock()) {
    host->onWorker([source = source_] {
      if (source) source->setBareInputs(false);
    });
  }
  if (lock_ >= 0) ::close(lock_);
  lock_ = -1;
  if (auto host = host_.lock()) host->finished(*this, reason);
}

}  // namespace valtric::voice
