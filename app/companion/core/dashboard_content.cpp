/*
 * Turns a DashboardState into the plain texts and flags the dashboard draws, reading nothing but
 * that state. dashboardScreen() picks the screen, and homeContent() fills the home screen: title
 * and detail come from chains of tests in which the first match wins, the four checklist rows all
 * go through row(), and the hint and the buttons come last. Because nothing is kept between calls,
 * the content has to be built anew after a change of state.
 */
#include "companion/core/dashboard_content.hpp"

#include "companion/core/companion_texts.hpp"

namespace valtric::companion::core {

namespace {

using Action = ChecklistRow::Action;
constexpr std::string_view currentDriverPrefix = "Valtric";
constexpr std::string_view previousDriverPrefix = "Corvale";
constexpr int offerWidth = 74;
constexpr int installingOfferWidth = 101;

std::string s(std::string_view text) { return std::string(text); }

std::string title(const DashboardState& m) {
  if (!m.connected) return s(CompanionTexts::lookingForIPhone);
  if (m.paused) return s(CompanionTexts::valtricPaused);
  if (m.ready()) return s(CompanionTexts::readyForVoice);
  return s(CompanionTexts::iPhoneConnected);
}

// Being offline comes before everything else here, while title() does not look at it: connected
// but offline gives "iPhone connected" over the advice to check Wi-Fi.
std::string detail(const DashboardState& m) {
  if (!m.online) return s(CompanionTexts::detailOffline);
  if (m.connected && m.paused) return s(CompanionTexts::detailPaused);
  if (m.connected && m.ready()) return s(CompanionTexts::detailReady);
  if (m.connected) return s(CompanionTexts::detailConnected);
  if (m.travel) return s(CompanionTexts::detailTravel);
  return s(CompanionTexts::detailOther);
}

std::string voiceDetail(const std::string& mic) {
  if (mic.empty()) return s(CompanionTexts::voiceNoDriver);
  if (mic.starts_with(currentDriverPrefix)) return s(CompanionTexts::voiceValtricDriver);
  return s(CompanionTexts::voiceCorvaleDriver);
}

ChecklistRow row(std::string_view icon, std::string_view title, std::string detail, bool done, std::string offer,
                 Action action, bool offered, const DashboardState& m) {
  ChecklistRow r;
  r.icon = s(icon);
  r.title = s(title);
  r.detail = std::move(detail);
  r.done = done;
  r.offer = std::move(offer);
  r.action = action;
  // A finished row loses its button unless `offered` keeps it, as the voice row does while the
  // previous driver is in use.
  r.offerShown = !done || offered;
  // One running install turns off the buttons of all the rows, not just its own.
  r.offerEnabled = !m.installing;
  r.offerWidth = m.installing ? installingOfferWidth : offerWidth;
  return r;
}

// Paused is tested first, since the agent can be running and paused at once.
std::string valtricDetail(const DashboardState& m) {
  if (m.paused) return s(CompanionTexts::valtricPausedDetail);
  if (m.val) return s(CompanionTexts::valtricRunning);
  return s(CompanionTexts::valtricMissing);
}

}  // namespace

DashboardScreen dashboardScreen(const DashboardState& state) {
  if (state.qr) return DashboardScreen::pairing;
  if (state.showingGuide) return DashboardScreen::guide;
  return DashboardScreen::home;
}

HomeContent homeContent(const DashboardState& m) {
  HomeContent c;
  c.title = title(m);
  c.detail = detail(m);
  c.rows = {
      row("iphone", CompanionTexts::rowControl, m.connected ? m.route : s(CompanionTexts::routeWaiting), m.connected,
          s(CompanionTexts::offerHelp), Action::help, false, m),
      row("waveform", CompanionTexts::rowVoice, voiceDetail(m.mic), !m.mic.empty(),
          s(m.installing ? CompanionTexts::offerInstalling : CompanionTexts::offerInstall), Action::install,
          m.mic.starts_with(previousDriverPrefix), m),
      row("cursorarrow.click.2", CompanionTexts::rowAccessibility,
          s(m.ax ? CompanionTexts::axGranted : CompanionTexts::axMissing), m.ax, s(CompanionTexts::offerAllow),
          Action::grant, false, m),
      row("waveform.circle", CompanionTexts::rowValtric, valtricDetail(m), m.val && !m.paused,
          s(m.paused ? CompanionTexts::offerReview : CompanionTexts::offerOpen), Action::launch, false, m),
  };
  c.hintLine = m.online;
  c.hintSymbol = m.note.empty() ? "info.circle" : "bell";
  if (!m.note.empty()) {
    c.hint = m.note;
  } else {
    c.hint = s(m.ready() ? CompanionTexts::hintReady : CompanionTexts::hintOther);
  }
  c.orbAnnounced = !m.note.empty();
  // Pairing does not need a connected phone and stays possible during an install; the viewer needs
  // the one and is barred by the other.
  c.pairEnabled = m.online && !m.travelBusy;
  c.viewEnabled = m.connected && !m.installing && !m.travelBusy;
  return c;
}

}  // namespace valtric::companion::core
