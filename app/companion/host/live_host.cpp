// The companion's side of the live link: probes, acceptance, messages and the link's end.
#include <chrono>

#include "base/run_loop.hpp"
#include "companion/core/companion_texts.hpp"
#include "companion/host/companion.hpp"
#include "live/live_answer.hpp"
#include "live/voice_readiness.hpp"
#include "phone/video/live_decoder.hpp"

namespace valtric::companion::host {

namespace {

using live::VoiceReadiness;

// Periods and limits here are in seconds. Readiness is asked again every 0.1 s until 3.5 s after
// the probe.
constexpr double pollPeriod = 0.1;
constexpr double pollLimit = 3.5;
constexpr double recentProbe = 3;
constexpr double rejectStop = 0.65;
constexpr double finishedStop = 0.4;
constexpr double keyAskSpacing = 0.4;
constexpr double audioFreshness = 0.25;
constexpr double pictureFreshness = 0.6;
constexpr double afterLinkEnd = 0.45;
constexpr double afterQuietEnd = 2;
constexpr double afterCall = 0.7;

// Seconds on a steady clock, for ages measured across the hop to the main queue.
double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

live::Bytes utf8(std::string_view t) { return live::Bytes(t.begin(), t.end()); }
std::string text(std::string_view t) { return std::string(t); }

}  // namespace

// The picture state one link's callbacks share; touched only on the link's queue, but the slot.
struct Companion::Pictures {
  std::unique_ptr<phone::video::LiveDecoder> decoder = std::make_unique<phone::video::LiveDecoder>();
  // True at the start, so video before the first key frame asks for one instead of reaching the
  // decoder.
  bool waitKey = true;
  double lastKeyAsk = 0;
  // Taken on the link's queue and given back on the main loop, hence atomic.
  std::atomic<bool> slotTaken{false};
};

// May be called again and again: it does nothing while a listener or a call exists, or before
// retry_ has passed.
void Companion::bind() {
  auto s = service();
  if (!s || shutting_ || listener_ || call_ || now() < retry_) return;
  auto pictures = std::make_shared<Pictures>();
  auto holder = std::make_shared<std::weak_ptr<live::LiveLink>>();
  // The callbacks find the link through a weak holder filled once the link exists.
  live::LiveLink::Callbacks hooks;
  std::weak_ptr<Companion> self = weak_from_this();
  // Runs `work` on the main loop while the link is still the companion's listener.
  auto whileCurrent = [self, holder](auto work) {
    // The check runs with the work, not when it is posted. finished() and linkEnded() clear
    // listener_, so a late onEnd of an old link can't end the next one.
    base::mainLoop().post([self, weak = *holder, work = std::move(work)] {
      auto c = self.lock();
      auto link = weak.lock();
      if (!c || !link || link != c->listener_) return;
      work(*c, link);
    });
  };
  hooks.onRoutes = [whileCurrent](bool local, bool remote) {
    whileCurrent([local, remote](Companion& c, auto&) {
      c.localOnline_ = local;
      c.remoteOnline_ = remote;
      c.online_ = local || remote;
    });
  };
  hooks.assessProbe = [whileCurrent](std::optional<std::string> peer, std::function<void(VoiceReadiness)> answer) {
    whileCurrent([peer, answer](Companion& c, auto&) { c.assessProbe(peer, answer); });
  };
  hooks.onConnected = [whileCurrent] { whileCurrent([](Companion& c, auto& link) { c.connected(link); }); };
  // The picture state is reset here, on the link's queue, before the hop to the main loop, so the
  // frames that follow already meet it. Clearing lastKeyAsk lets the next key request go out
  // without the usual spacing.
  hooks.onRecovery = [whileCurrent, pictures](bool ok) {
    if (ok) pictures->decoder = std::make_unique<phone::video::LiveDecoder>();
    pictures->waitKey = true;
    pictures->lastKeyAsk = 0;
    whileCurrent([ok](Companion& c, auto& link) { c.recovery(link, ok); });
  };
  hooks.onMetrics = [whileCurrent](live::LiveMetrics metrics) {
    whileCurrent([metrics](Companion& c, auto&) { c.stats_ = metrics; });
  };
  // Not wrapped in whileCurrent: message() decodes on the link's queue and makes its own hops and
  // checks.
  hooks.onMessage = [self, holder, pictures](live::LiveKind kind, live::Bytes bytes) {
    message(self, *holder, pictures, kind, std::move(bytes));
  };
  hooks.onEnd = [whileCurrent](std::string reason) {
    whileCurrent([reason](Companion& c, auto&) { c.linkEnded(reason); });
  };
  listener_ = system_.makeLink(s->liveConfig(), std::move(hooks));
  if (!listener_) return;
  *holder = listener_;
  // Started only once the holder is filled, because the hooks look up their link there and drop
  // their work when they find none.
  listener_->start();
}

// An empty result means no objection: there is no agent, or it is idle. A usage pause is told
// before a busy agent, and the usage state is updated either way.
std::optional<VoiceReadiness> Companion::agentReadiness() {
  auto agent = activeValtric();
  if (!agent) return std::nullopt;
  const bool paused = system_.pausedForUsage(*agent);
  updateUsage(paused);
  if (paused) return VoiceReadiness::usagePaused;
  if (!system_.agentIdle(*agent) || system_.offers(*agent, core::CompanionTexts::stopValtricItem))
    return VoiceReadiness::valtricBusy;
  return std::nullopt;
}

// The first objection in this order becomes the answer. When none applies and the phone isn't
// known to be ready, a fresh check starts and assessReadiness() gives the answer later.
void Companion::assessProbe(const std::optional<std::string>& peer, std::function<void(VoiceReadiness)> answer) {
  auto s = service();
  const auto& m = model_->state();
  if (!s || shutting_ || m.installing || m.travelBusy || delayed_ || call_ || preparing_ || s->hasChild()) {
    return answer(VoiceReadiness::busy);
  }
  if (s->canvas()) return answer(VoiceReadiness::closeViewer);
  if (system_.desktopLocked()) return answer(VoiceReadiness::unlockMac);
  if (!system_.microphone()) return answer(VoiceReadiness::microphone);
  if (!system_.accessGranted()) return answer(VoiceReadiness::accessibility);
  if (auto agent = agentReadiness()) return answer(*agent);
  // With a peer, ready is enough. Without one, the last probe must also be under 3 s old and no
  // check running: at 100 s a probe from 98 s counts, one from 96 s doesn't.
  if (s->ready() && (peer || (!s->monitoring() && now() - s->lastProbe() < recentProbe))) {
    return answer(VoiceReadiness::ready);
  }
  if (s->status() == "pairing_refused") return answer(VoiceReadiness::pairing);
  s->noteNearbyPeer(peer);
  s->tick(true);
  // The deadline is a fixed time, so the repeated polls don't push it back.
  assessReadiness(!peer, now() + pollLimit, std::move(answer));
}

// Waits only while the service is monitoring; otherwise it answers at once. For a remote probe,
// ready doesn't count until monitoring ends, so a service still monitoring at the deadline gives
// reconnect even if ready.
void Companion::assessReadiness(bool remote, double deadline, std::function<void(VoiceReadiness)> answer) {
  auto s = service();
  if (!s || shutting_ || preparing_ || s->canvas()) return answer(VoiceReadiness::busy);
  if (s->ready() && !(remote && s->monitoring())) return answer(VoiceReadiness::ready);
  if (now() < deadline && s->monitoring()) {
    std::weak_ptr<Companion> weak = weak_from_this();
    base::mainLoop().addTimer(pollPeriod, [weak, remote, deadline, answer] {
      if (auto self = weak.lock()) self->assessReadiness(remote, deadline, answer);
    });
    return;
  }
  answer(s->status() == "pairing_refused" ? VoiceReadiness::pairing : VoiceReadiness::reconnect);
}

// First half of the acceptance: control is prepared, and accept() or reject() follows from the
// callback.
void Companion::connected(const std::shared_ptr<live::LiveLink>& link) {
  auto s = service();
  const auto& m = model_->state();
  if (!s || shutting_ || m.travelBusy || m.installing || s->canvas()) {
    return reject(link, text(core::CompanionTexts::finishSetupFirst));
  }
  // Set before prepareControl(), whose callback may run at once and gives up when this is false.
  // Meanwhile probes are answered with busy.
  preparing_ = true;
  // Belongs to the new link. The phone may announce support before the call exists; accept() then
  // passes the stored value to the window.
  answersSupported_ = false;
  std::weak_ptr<Companion> weak = weak_from_this();
  std::weak_ptr<live::LiveLink> weakLink = link;
  s->prepareControl(link, [weak, weakLink](bool ok) {
    auto self = weak.lock();
    auto l = weakLink.lock();
    // linkEnded() and recovery() clear preparing_, so a result that comes after them is dropped.
    if (!self || !l || l != self->listener_ || !self->preparing_) return;
    self->preparing_ = false;
    if (ok) return self->accept(l);
    self->reject(l, live::controlUnavailable(l->usingTailscale()));
  });
}

// Checks the state again, since it may have changed while control was being prepared. A value from
// admit() is an objection.
void Companion::accept(const std::shared_ptr<live::LiveLink>& link) {
  auto s = service();
  if (!s) return;
  if (shutting_ || model_->state().installing || delayed_ || s->admit() || !s->ready()) {
    return reject(link, text(s->canvas() ? core::CompanionTexts::anotherTask : core::CompanionTexts::checkYourMac));
  }
  if (!system_.microphone() || !system_.accessGranted()) {
    reject(link, text(core::CompanionTexts::completeSetup));
    return show();
  }
  std::shared_ptr<voice::VoiceCall> call;
  // Nothing of the companion has changed yet, so a call that can't be made leaves only the link to
  // decline.
  try {
    call = system_.makeCall(link);
  } catch (...) {
    return reject(link, text(core::CompanionTexts::valtricBusy));
  }
  model_->setQr(std::nullopt);
  model_->set(&core::DashboardState::showingGuide, false);
  shell_.hidePanel();
  lastReason_.clear();
  // Stored before start(), because finished() ignores a call that isn't call_.
  call_ = call;
  call_->window().ui().setCanReply(answersSupported_);
  s->setCanvas(call_->window().shared_from_this());
  s->log(text(core::CompanionTexts::logAuthenticated));
  call_->start();
}

// Sends the reason first and stops the link 0.65 s later, so the message has time to leave.
// listener_ stays until linkEnded(), which keeps the reason stored here.
void Companion::reject(const std::shared_ptr<live::LiveLink>& link, const std::string& reason) {
  lastReason_ = reason;
  log(text(core::CompanionTexts::logDeclinedPrefix) + reason);
  link->send(live::LiveKind::status, utf8(reason));
  std::weak_ptr<live::LiveLink> weak = link;
  base::mainLoop().addTimer(rejectStop, [weak] {
    if (auto l = weak.lock()) l->stop();
  });
}

// A link that carries the call hands its recovery to the call. One without a call is declined even
// when the recovery succeeded, and the phone has to start again.
void Companion::recovery(const std::shared_ptr<live::LiveLink>& link, bool ok) {
  if (call_ && call_->wire() == link) return call_->recovery(ok);
  preparing_ = false;
  reject(link, text(core::CompanionTexts::startSharingAgain));
}

// Two bodies matter: the support notice, which is remembered even before a call exists, and the
// acknowledgement of an answer, which needs a call. Others have no effect.
void Companion::status(const std::shared_ptr<live::LiveLink>&, const std::string& body) {
  if (body == live::LiveAnswer::support) {
    answersSupported_ = true;
    if (call_) call_->window().ui().setCanReply(true);
    return;
  }
  const live::Bytes bytes = utf8(body);
  if (auto id = live::LiveAnswer::acknowledged(bytes); id && call_) {
    call_->window().ui().acknowledge(live::answerIdText(*id));
  }
}

// Ending at 100 s, the link allows a new listener from 102 s without a call. With one, the wait is
// 0.45 s unless finished() sets its own.
void Companion::linkEnded(const std::string& reason) {
  preparing_ = false;
  online_ = false;
  listener_.reset();
  retry_ = now() + afterLinkEnd;
  if (call_) return call_->finish(reason);
  retry_ = now() + afterQuietEnd;
  if (lastReason_.empty()) lastReason_ = reason;
}

// Acts once for each call: after call_ is cleared, or for a call that isn't the current one, it
// returns at once.
void Companion::finished(voice::VoiceCall& call, const std::string& reason) {
  if (!call_ || call_.get() != &call) return;
  lastReason_ = reason;
  log(text(core::CompanionTexts::logLivePrefix) + reason);
  if (auto s = service()) {
    s->setCanvas(nullptr);
    s->setNextTask(now() + 1);
    // Makes the last probe look old, so the next remote probe can't pass on its age and needs a
    // fresh check.
    s->setLastProbe(-100);
  }
  // Taken before call_ and listener_ are released, since the closing reason is still sent through
  // it.
  auto wire = call_->wire();
  call_.reset();
  listener_.reset();
  online_ = false;
  retry_ = now() + afterCall;
  if (wire) {
    wire->send(live::LiveKind::status, utf8(reason));
    std::weak_ptr<live::LiveLink> weak = wire;
    base::mainLoop().addTimer(finishedStop, [weak] {
      if (auto l = weak.lock()) l->stop();
    });
  }
  if (!shutting_) show();
}

void Companion::message(const std::weak_ptr<Companion>& self, const std::weak_ptr<live::LiveLink>& weakLink,
                        const std::shared_ptr<Pictures>& pictures, live::LiveKind kind, live::Bytes bytes) {
  // Every refused frame comes through here, so a lost request is repeated, but with more than 0.4
  // s between two: asks at 10.0, 10.3 and 10.5 send the first and the last.
  auto askKey = [&] {
    pictures->waitKey = true;
    const double t = steadyNow();
    if (t - pictures->lastKeyAsk <= keyAskSpacing) return;
    pictures->lastKeyAsk = t;
    if (auto link = weakLink.lock()) link->send(live::LiveKind::requestKeyframe, {});
  };
  auto deliver = [&](platform::Image picture, bool isJpeg) {
    // At most one picture waits for the main loop; later ones are dropped instead of queued. Video
    // has been decoded by then, so the decoder misses no frame through this.
    if (pictures->slotTaken.exchange(true)) return;  // a picture is still on its way
    base::mainLoop().post([self, weakLink, pictures, picture, isJpeg, at = steadyNow()] {
      auto c = self.lock();
      auto link = weakLink.lock();
      if (c && link && c->call_ && c->call_->wire() == link && steadyNow() - at < pictureFreshness) {
        if (isJpeg) ++c->call_->jpegCount;
        c->call_->picture(picture);
      }
      // Given back even when the picture was too old or the call had gone; otherwise no later
      // picture would get through.
      pictures->slotTaken = false;
    });
  };
  auto hevc = [&] {
    if (pictures->waitKey) return askKey();
    try {
      // A failed decode goes back to waiting for a key frame.
      deliver(pictures->decoder->decode(bytes), false);
    } catch (...) {
      askKey();
    }
  };
  switch (kind) {
    case live::LiveKind::status:
      base::mainLoop().post([self, weakLink, body = std::string(bytes.begin(), bytes.end())] {
        auto c = self.lock();
        auto link = weakLink.lock();
        if (c && link && link == c->listener_) c->status(link, body);
      });
      return;
    case live::LiveKind::audio:
      // The age counts from the arrival on the link's queue: sound that waited 0.25 s or longer is
      // dropped, not played late.
      base::mainLoop().post([self, weakLink, bytes = std::move(bytes), at = steadyNow()] {
        auto c = self.lock();
        auto link = weakLink.lock();
        if (c && link && c->call_ && c->call_->wire() == link && steadyNow() - at < audioFreshness) {
          c->call_->sound(bytes);
        }
      });
      return;
    case live::LiveKind::keyframe:
      pictures->waitKey = false;
      if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        // A JPEG shows a picture but gives the decoder nothing to build on, so the video after it
        // is held back until a key frame the decoder can take.
        pictures->waitKey = true;
        if (auto picture = jpeg(bytes)) return deliver(*picture, true);
        return askKey();
      }
      return hevc();
    case live::LiveKind::video:
      return hevc();
    default:
      return;
  }
}

}  // namespace valtric::companion::host
