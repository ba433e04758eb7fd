/*
 * Ties the phone service, calls, audio restore and dashboard model together on the main loop.
 * present() starts a repeating tick; each tick first settles a delayed restore, then either
 * advances the running call or, at most once per refresh period, binds and copies the current
 * state into the model. User actions check the shared state (call, travel change, shutdown) before
 * they act. Messages are kept in `lastReason_`, which refresh() shows as the note. Callbacks hold
 * the companion weakly and do nothing once it is gone.
 */
#include "companion/host/companion.hpp"

#include "base/process.hpp"
#include "base/run_loop.hpp"
#include "companion/core/companion_texts.hpp"
#include "live/live_pairing.hpp"
#include "live/voice_readiness.hpp"

namespace valtric::companion::host {

namespace {
std::string text(std::string_view t) { return std::string(t); }
}  // namespace

// The companion has to live in a shared_ptr: present() and the callbacks use weak_from_this(),
// which is empty for an object held any other way.
std::shared_ptr<Companion> Companion::make(CompanionSystem system, CompanionShell& shell,
                                           std::shared_ptr<core::LiveDashboard> model) {
  std::shared_ptr<Companion> companion(new Companion(std::move(system), shell, std::move(model)));
  return companion;
}

Companion::Companion(CompanionSystem system, CompanionShell& shell, std::shared_ptr<core::LiveDashboard> model)
    : system_(std::move(system)), shell_(shell), model_(std::move(model)) {}

double Companion::now() const { return base::mainLoop().clock().now(); }

bool Companion::viewerShown() const {
  auto s = service();
  return s && s->canvas() != nullptr;
}

void Companion::present() {
  // Set before anything is shown, so that the model's actions already find their owner.
  model_->owner = weak_from_this();
  show();
  std::weak_ptr<Companion> weak = weak_from_this();
  base::mainLoop().post([weak] {
    if (auto self = weak.lock()) self->bind();
  });
  timer_ = base::mainLoop().addTimer(
      tickPeriod,
      [weak] {
        if (auto self = weak.lock()) self->tick();
      },
      tickPeriod);
  if (auto s = service()) s->log(text(core::CompanionTexts::logLaunched));
  provision(base::arguments());
}

// "--provision" followed by a target hands the pairing to that device once.
void Companion::provision(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--provision") continue;
    // A final "--provision" without a target does nothing, and only the first one in the list
    // counts.
    if (i + 1 < arguments.size()) deliver(arguments[i + 1]);
    return;
  }
}

// Tick step 1: a pending restore keeps waiting while the microphone is still in use.
bool Companion::restoreWaits() {
  // `delayed_` must hold a value here; both callers check that first.
  auto& [bridge, agent] = *delayed_;
  if (system_.anyInputClient(*bridge)) return true;
  // With the microphone free, an agent that still offers to stop or cancel voice also holds the
  // restore back. Without an agent the microphone alone decides.
  return agent && (system_.offers(*agent, core::CompanionTexts::stopVoiceItem) ||
                   system_.offers(*agent, core::CompanionTexts::cancelVoiceItem));
}

void Companion::tick() {
  // Comes before the shutdown and call checks, so a pending restore can still finish during
  // either.
  if (delayed_ && !restoreWaits()) {
    system_.stopBridge(*delayed_->first);
    delayed_.reset();
  }
  if (shutting_) return;
  if (call_) {
    // A running call takes the whole tick; the dashboard isn't refreshed until it is gone.
    call_->tick();
    return;
  }
  const double t = now();
  if (t - update_ < refreshPeriod) return;
  // Stored before the work, so the period runs from the start of one refresh to the start of the
  // next.
  update_ = t;
  bind();
  refresh();
}

void Companion::refresh() {
  const double t = now();
  auto& m = *model_;
  // An expired code goes away at the first refresh after its deadline, not at the exact second.
  if (m.state().qr && t > qrUntil_) m.setQr(std::nullopt);
  m.set(&core::DashboardState::online, online_);
  // Neither route counts as available while the companion as a whole is offline, whatever its own
  // flag says.
  m.set(&core::DashboardState::wifi, online_ && localOnline_);
  m.set(&core::DashboardState::remote, online_ && remoteOnline_);
  // Without a service these four keep the values they last had.
  if (auto s = service()) {
    m.set(&core::DashboardState::travel, s->hasTailscale());
    m.set(&core::DashboardState::route, s->routeName());
    m.set(&core::DashboardState::travelReady, s->travelReady());
    m.set(&core::DashboardState::connected, s->ready());
  }
  m.set(&core::DashboardState::ax, system_.accessGranted());
  m.set(&core::DashboardState::mic, system_.microphone().value_or(""));
  auto agent = activeValtric();
  m.set(&core::DashboardState::val, agent != nullptr);
  // The usage check needs access to be granted and a visible panel, and has its own, separate
  // period. With no agent found, usage counts as not paused.
  if (m.state().ax && shell_.panelVisible() && t >= nextUsageCheck_) {
    nextUsageCheck_ = t + usagePeriod;
    updateUsage(agent && system_.pausedForUsage(*agent));
  }
  // A pending restore hides the last reason without erasing it; the reason shows again once the
  // restore is done.
  m.set(&core::DashboardState::note, delayed_ ? text(core::CompanionTexts::stopVoiceToRestore) : lastReason_);
}

// Keeps both until tick() or shutdown() finds that voice has ended, and only then is the bridge
// stopped. The agent may be null.
void Companion::deferRestore(std::shared_ptr<voice::AudioBridge> bridge, std::shared_ptr<cli::Session> agent) {
  delayed_.emplace(std::move(bridge), std::move(agent));
}

std::shared_ptr<cli::Session> Companion::activeValtric() {
  // The agent found earlier is reused while it lives; a new search runs only after it has gone or
  // when none was found.
  if (observedVal_ && system_.agentAlive(*observedVal_)) return observedVal_;
  observedVal_ = system_.findAgent();
  return observedVal_;
}

void Companion::updateUsage(bool paused) {
  model_->set(&core::DashboardState::paused, paused);
  // Clears only the message about paused usage, recognised by its text, so any other reason
  // survives the end of the pause.
  if (!paused && lastReason_ == live::correction(live::VoiceReadiness::usagePaused)) lastReason_.clear();
}

nlohmann::json Companion::report() const {
  const auto uid = system_.microphone();
  nlohmann::json r;
  r["wifi_listening"] = online_ && localOnline_;
  r["remote_listening"] = online_ && remoteOnline_;
  r["usage_paused"] = model_->state().paused;
  r["live_listening"] = online_;
  // Judged by the reply text the call window currently shows, so changing that text's constant on
  // one side only would break this field.
  r["answer_received"] = call_ && call_->window().ui().replyState() == core::CompanionTexts::receivedOnIPhone;
  r["voice"] = call_ ? call_->lastState() : text(core::CompanionTexts::idleVoice);
  r["live_audio"] = call_ ? call_->audioBlocks() : 0;
  r["jpeg_frames"] = call_ ? call_->jpegCount : 0;
  r["live_signal"] = call_ ? call_->signalBlocks() : 0;
  // The statistics may outlast a call, so zero is reported unless one is running.
  r["live_rtt_ms"] = call_ ? stats_.rttMs : 0;
  r["live_driver"] = uid.value_or(text(core::CompanionTexts::driverMissing));
  r["live_access"] = system_.accessGranted();
  r["live_restoring"] = delayed_.has_value();
  r["last_live"] = lastReason_;
  return r;
}

// Clears what belongs to the dashboard before the viewer takes over: the old message, the pairing
// code, the guide and the panel itself.
void Companion::willOpenViewer() {
  lastReason_.clear();
  model_->setQr(std::nullopt);
  model_->set(&core::DashboardState::showingGuide, false);
  shell_.hidePanel();
}

void Companion::viewerClosed(const std::string& reason, bool manual) {
  // The panel must not come forward again once shutdown has begun.
  if (shutting_) return;
  // Only a manual close leaves a message. Two reasons have their own text and any other gets the
  // general one; otherwise the earlier message stays.
  if (manual) {
    if (reason == "cancelled") {
      lastReason_ = text(core::CompanionTexts::viewerCancelled);
    } else if (reason == "turn phone upright") {
      lastReason_ = text(core::CompanionTexts::viewerUpright);
    } else {
      lastReason_ = text(core::CompanionTexts::viewerOther);
    }
    // Set at once, since the next refresh may be a full period away.
    model_->set(&core::DashboardState::note, lastReason_);
  }
  show();
}

void Companion::show() {
  auto s = service();
  // The shell gets the viewer's canvas if there is one, and null otherwise.
  shell_.show(s ? s->canvas() : nullptr);
}

void Companion::showSettings() {
  model_->setQr(std::nullopt);
  model_->set(&core::DashboardState::showingGuide, true);
  // Passes null even when a canvas exists, unlike show(), since the guide was asked for.
  shell_.show(nullptr);
}

void Companion::viewPhone() {
  if (shutting_ || model_->state().travelBusy || preparing_) return;
  auto s = service();
  if (!s) return;
  // An open viewer is brought forward rather than started a second time.
  if (s->canvas()) return show();
  const auto refusal = s->admit();
  // No refusal from admit() means the viewer may start; otherwise its code selects the message
  // below.
  if (!refusal) return s->start(std::nullopt);
  if (*refusal == "busy") {
    lastReason_ = text(core::CompanionTexts::viewBusy);
  } else if (*refusal == "unlock_mac") {
    lastReason_ = text(core::CompanionTexts::viewUnlockMac);
  } else {
    lastReason_ = text(core::CompanionTexts::viewOther);
  }
  model_->set(&core::DashboardState::note, lastReason_);
  show();
}

void Companion::quit() {
  if (auto s = service()) s->shutdown();
}

void Companion::deliver(const std::string& target) {
  auto s = service();
  if (!s) return;
  // The configuration is copied here, and the transfer function is captured on its own, so the
  // worker needs nothing from the companion while it runs.
  const live::LiveConfig config = s->liveConfig();
  std::weak_ptr<Companion> weak = weak_from_this();
  system_.background([weak, config, target, deliverPairing = system_.deliverPairing] {
    bool delivered = true;
    try {
      // Any exception is turned into a plain false, so it neither leaves the background task nor
      // skips the report below.
      deliverPairing(config, target);
    } catch (...) {
      delivered = false;  // the transfer's own error is not shown
    }
    // Back to the main loop, where the companion's state is used; one destroyed in the meantime is
    // skipped.
    base::mainLoop().post([weak, delivered] {
      auto self = weak.lock();
      if (!self) return;
      self->log(std::string(delivered ? core::CompanionTexts::logPairingDelivered
                                      : core::CompanionTexts::logPairingUnavailable));
      // Only stored here; the next refresh shows it as the note.
      if (!delivered) self->lastReason_ = std::string(core::CompanionTexts::usePairIPhone);
    });
  });
}

// Meant to be called repeatedly: it returns true while a call or a pending restore remains, and
// each call checks again whether the bridge can be stopped.
bool Companion::shutdown() {
  shutting_ = true;
  if (call_) call_->finish(text(core::CompanionTexts::stoppedReason));
  if (listener_) listener_->stop();
  if (delayed_) {
    if (restoreWaits()) {
      // Asked again every 0.4 s while voice remains: the panel comes forward the first time only.
      if (!quitNoteShown_) {
        quitNoteShown_ = true;
        model_->set(&core::DashboardState::note, text(core::CompanionTexts::finishVoiceBeforeQuitting));
        shell_.show(nullptr);
      }
    } else {
      system_.stopBridge(*delayed_->first);
      delayed_.reset();
    }
  }
  return call_ != nullptr || delayed_.has_value();
}

// A relaunch would cut off any of these four, so all must be absent.
bool Companion::mayRelaunch() const { return !call_ && !preparing_ && !delayed_ && !viewerShown(); }

bool Companion::dashboardBusy() const { return model_->state().installing || model_->state().travelBusy; }

void Companion::end(const std::string& reason) {
  if (call_) call_->finish(reason);
}

void Companion::setTravel(bool wanted) {
  const auto& m = model_->state();
  auto s = service();
  // Changing travel can't overlap a call, an open viewer, an install or another change.
  if (!s || shutting_ || m.travelBusy || preparing_ || s->canvas() || call_ || m.installing) return;
  // Set before the request goes out, so a second one is turned away above until the callback
  // clears it.
  model_->set(&core::DashboardState::travelBusy, true);
  model_->set(&core::DashboardState::travelNote, std::string());
  std::weak_ptr<Companion> weak = weak_from_this();
  s->setTravelEnabled(wanted, [weak, wanted](std::optional<std::string> failure) {
    auto self = weak.lock();
    if (!self) return;
    auto& model = *self->model_;
    model.set(&core::DashboardState::travelBusy, false);
    // On failure only the note changes; the listener and the pairing code are left as they were.
    if (failure) return model.set(&core::DashboardState::travelNote, *failure);
    model.setQr(std::nullopt);
    if (auto service = self->service()) model.set(&core::DashboardState::travel, service->hasTailscale());
    // After a successful change the old listener is stopped and dropped. With `online_` cleared,
    // the next refresh shows Wi-Fi and remote as off until it is set again.
    if (self->listener_) self->listener_->stop();
    self->listener_.reset();
    self->online_ = false;
    self->retry_ = self->now() + 0.6;
    model.set(&core::DashboardState::travelNote,
              std::string(wanted ? core::CompanionTexts::remoteEnabled : core::CompanionTexts::remoteOff));
  });
}

void Companion::retryNearby() {
  auto s = service();
  if (!s || preparing_ || model_->state().travelBusy || shutting_ || s->canvas()) return;
  if (listener_) listener_->stop();
  listener_.reset();
  online_ = false;
  lastReason_.clear();
  retry_ = now() + 0.45;
  s->retryNearby();
}

void Companion::dismissMessage() {
  // During a call or a pending restore the message stays, because it can still matter to the user.
  if (call_ || delayed_) return;
  lastReason_.clear();
  model_->set(&core::DashboardState::note, std::string());
}

std::optional<platform::Image> Companion::pairingCode() {
  auto s = service();
  // No service means no configuration to encode, and the caller gets no code.
  if (!s) return std::nullopt;
  return live::LivePairing::code(s->liveConfig());
}

std::shared_ptr<phone::device::DeviceSession> Companion::deviceSession() {
  auto s = service();
  return s ? s->deviceSession() : nullptr;
}

void Companion::onWorker(std::function<void()> task) {
  // Without a service the task is dropped and never runs.
  if (auto s = service()) s->onWorker(std::move(task));
}

bool Companion::phoneReady() {
  auto s = service();
  return s && s->ready();
}

void Companion::log(const std::string& text) {
  if (auto s = service()) s->log(text);
}

}  // namespace valtric::companion::host
