/*
 * Carries out the dashboard's actions through the injected services and reports failures or
 * results to the owner as its last reason. The owner is held weakly, so each use locks it first.
 * install() sets `installing` before it hands the work to the background, which makes a second
 * call return at once, and the flag is cleared back on the main thread.
 */
#include "companion/core/live_dashboard.hpp"

#include "companion/core/companion_texts.hpp"

namespace valtric::companion::core {

LiveDashboard::LiveDashboard(DashboardServices services) : services_(std::move(services)) {}

void LiveDashboard::pair() {
  auto companion = owner.lock();
  if (!companion || companion->hasCall()) return;
  set(&DashboardState::showingGuide, false);
  companion->setQrUntil(services_.now() + pairingSeconds);
  setQr(companion->pairingCode());
}

void LiveDashboard::launch() {
  const bool launched = services_.launchAgent(state_.paused);
  if (launched) return;
  if (auto companion = owner.lock()) companion->setLastReason(std::string(CompanionTexts::openValtric));
}

void LiveDashboard::install() {
  if (state_.installing) return;
  if (auto companion = owner.lock(); companion && companion->hasCall()) return;
  if (!services_.confirmInstall()) return;
  set(&DashboardState::installing, true);
  std::weak_ptr<LiveDashboard> weak = weak_from_this();
  // Runs on the main thread after an install that may outlast the model, hence the weak pointer:
  // if the model is gone, the result is dropped.
  auto done = [weak](std::string result) {
    auto model = weak.lock();
    if (!model) return;
    model->set(&DashboardState::installing, false);
    if (auto companion = model->owner.lock()) companion->setLastReason(std::move(result));
  };
  services_.background([install = services_.installDriver, toMain = services_.toMain, done] {
    std::string result = install();
    toMain([done, result] { done(result); });
  });
}

void LiveDashboard::setQr(std::optional<platform::Image> code) {
  // Clearing when there is no code tells the observers nothing; images are never compared.
  if (!code && !state_.qr) return;
  state_.qr = std::move(code);
  changed();
}

void LiveDashboard::grant() {
  services_.requestPermissions();
  services_.openURL(std::string(CompanionTexts::accessibilitySettingsURL));
}

}  // namespace valtric::companion::core
