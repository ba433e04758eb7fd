/*
 * Builds what the set-up guide draws from the state's current step and flags; nothing is kept
 * between calls. guideContent() takes the step's texts from the helpers of the step and fills the
 * remote-access section only on the remote step, leaving it at its defaults elsewhere.
 * previousStep() and nextStep() decide where the guide ends, and through that the Back button and
 * the wording of the primary one.
 */
#include "companion/core/guide_content.hpp"

#include "companion/core/companion_texts.hpp"

namespace valtric::companion::core {

namespace {

std::string s(std::string_view text) { return std::string(text); }

std::string remoteStatus(const DashboardState& m) {
  // A note outranks the switch state, so a refused switch shows its reason here instead of the
  // plain "off" text.
  if (!m.travelNote.empty()) return m.travelNote;
  if (m.travel)
    return s(m.travelReady && m.remote ? CompanionTexts::guideViaTailscale : CompanionTexts::guideWaitingTailscale);
  return s(CompanionTexts::guideRemoteOff);
}

RemoteSection remoteSection(const DashboardState& m) {
  RemoteSection r;
  r.pairShown = m.travel;
  r.pairEnabled = m.online;
  if (m.travelBusy) {
    r.switchTitle = s(CompanionTexts::guideUpdating);
  } else {
    r.switchTitle = s(m.travel ? CompanionTexts::guideDisableRemote : CompanionTexts::guideEnableRemote);
  }
  // An install blocks the switch but not the retry, which waits only for a switch under way.
  r.switchEnabled = !m.travelBusy && !m.installing;
  r.switchTo = !m.travel;
  r.wifiWarning = m.travel && !m.wifi;
  r.retryEnabled = !m.travelBusy;
  r.status = remoteStatus(m);
  return r;
}

}  // namespace

std::optional<SetupStep> previousStep(SetupStep step) { return setupStep(id(step) - 1); }
std::optional<SetupStep> nextStep(SetupStep step) { return setupStep(id(step) + 1); }

GuideContent guideContent(const DashboardState& m, const CompanionSettings& settings) {
  GuideContent c;
  c.step = m.step;
  c.menuTitle = stepMenuTitle(m.step);
  c.title = s(title(m.step));
  c.symbol = s(symbol(m.step));
  c.summary = s(summary(m.step));
  c.instructions = instructions(m.step, settings.downloadHost);
  c.getBothApps = m.step == SetupStep::network;
  c.pairShown = m.step == SetupStep::pair;
  c.pairEnabled = m.online;
  c.remoteShown = m.step == SetupStep::remote;
  if (c.remoteShown) c.remote = remoteSection(m);
  const bool last = !nextStep(m.step);
  c.awayShown = !last;
  c.backEnabled = previousStep(m.step).has_value();
  c.primary = s(last ? CompanionTexts::doneButton : CompanionTexts::guideNext);
  return c;
}

}  // namespace valtric::companion::core
