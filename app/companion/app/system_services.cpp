/*
 * Binds the companion, its dashboard and its updater to the real machine by filling structs of
 * callbacks with small functions and lambdas. Their owners reach the desktop, the voice bridge,
 * the agent app and the live link through those members. The helpers for the agent and the driver
 * turn failures into a null, a false or a message, and slow work can go through one shared thread
 * starter. The dashboard works on the main loop, the updater on the loop it is given.
 */
#include "companion/app/system_services.hpp"

#include <QMessageBox>
#include <QPushButton>

#include <chrono>
#include <thread>

#include "base/failure.hpp"
#include "base/run_loop.hpp"
#include "cli/options.hpp"
#include "cli/session.hpp"
#include "cli/setup.hpp"
#include "companion/core/companion_texts.hpp"
#include "base/diagnostics.hpp"
#include "companion/host/companion.hpp"
#include "companion/update/archive_file.hpp"
#include "companion/update/installation.hpp"
#include "companion/update/qt_transport.hpp"
#include "companion/update/updater.hpp"
#include "live/live_pairing.hpp"
#include "phone/viewer/qt/qt_canvas_window.hpp"
#include "phone/record/phone_config.hpp"
#include "platform/settings_panes.hpp"
#include "platform/desktop.hpp"
#include "platform/paths.hpp"
#include "platform/session_permissions.hpp"
#include "voice/audio_bridge.hpp"
#include "voice/microphone_installer.hpp"
#include "voice/voice_call.hpp"

namespace valtric::companion::app {

namespace {

// The size is passed along because a string_view need not end in a null character. The bytes are
// read as UTF-8, which keeps arrows and curly quotes whole.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Nobody can join this thread or learn when it ends, so a task must own, or otherwise keep alive,
// whatever it touches. An exception leaving the thread function would end the process.
void detached(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A background task reports through its own result; nothing may escape the thread.
    }
  }).detach();
}

bool accessGranted() {
  auto& session = platform::currentDesktop().session();
  return session.accessibilityTrusted(false) && session.mayPostEvents();
}

// Only the first app found is considered. With two candidates, a first one that fails verify()
// gives null and the second is not tried. verify() reports by throwing, so it has to run before
// the session is made.
std::shared_ptr<cli::Session> findAgent() {
  try {
    cli::Setup setup;
    auto apps = setup.apps(setup.settings().valID);
    if (apps.empty()) return nullptr;
    setup.verify(apps.front(), setup.settings().valID);
    return std::make_shared<cli::Session>(apps.front());
  } catch (...) {
    return nullptr;  // not found or not verified: no agent app
  }
}

// An app that was already running skips the settling wait, which is meant for one that resolve()
// has just launched. True means that no step threw.
bool launchAgent(bool paused) {
  try {
    cli::Setup setup;
    auto resolved = setup.resolve(cli::Options({"--setup"}));
    if (resolved.launched) cli::Session(resolved.app).settleAfterLaunch();
    if (paused) resolved.app->activate();
    return true;
  } catch (...) {
    return false;  // the failure's own text is not shown
  }
}

// Failures come back as text instead of being thrown. base::Failure is caught first so that its
// own message() is used.
std::string installDriver() {
  try {
    voice::MicrophoneInstaller::install();
    return "";
  } catch (const base::Failure& failure) {
    return failure.message();
  } catch (const std::exception& error) {
    return error.what();
  }
}

// Blocks in a nested event loop until answered, so it belongs on the GUI thread. The clicked
// button is compared because exec() gives no standard button code for custom buttons; Later and
// Escape both yield false.
bool confirmInstall() {
  QMessageBox alert;
  alert.setText(q(core::CompanionTexts::installTitle));
  alert.setInformativeText(q(core::CompanionTexts::installInfo));
  QPushButton* install = alert.addButton(q(core::CompanionTexts::installButton), QMessageBox::AcceptRole);
  alert.addButton(q(core::CompanionTexts::laterButton), QMessageBox::RejectRole);
  alert.exec();
  return alert.clickedButton() == static_cast<QAbstractButton*>(install);
}

}  // namespace

bool openSettingsURL(const std::string& url) { return platform::openSettingsPane(url); }

// The weak pointer can be filled after this returns: makeCall shares its holder and locks it only
// when a call is made, which breaks the circle of companion and system needing each other.
host::CompanionSystem systemCompanion(std::shared_ptr<std::weak_ptr<host::Companion>> host) {
  host::CompanionSystem system;
  system.accessGranted = accessGranted;
  system.microphone = [] { return voice::AudioBridge::availableUID(); };
  system.anyInputClient = [](voice::AudioBridge& bridge) { return bridge.anyInputClient(); };
  system.stopBridge = [](voice::AudioBridge& bridge) { bridge.stop(); };
  system.findAgent = findAgent;
  system.agentAlive = [](cli::Session& session) { return session.val() && !session.val()->isTerminated(); };
  system.offers = [](cli::Session& session, std::string_view title) { return session.item(title) != nullptr; };
  system.pausedForUsage = [](cli::Session& session) { return session.pausedForUsage(); };
  system.agentIdle = [](cli::Session& session) { return session.idle(); };
  // No session, or one that does not say whether it is locked, counts as unlocked.
  system.desktopLocked = [] {
    auto session = platform::currentDesktop().session().currentSession();
    return session && session->screenIsLocked.value_or(false);
  };
  system.makeLink = [](live::LiveConfig config, live::LiveLink::Callbacks hooks) {
    return std::make_shared<live::LiveLink>(std::move(config), std::move(hooks));
  };
  system.makeCall = [host](const std::shared_ptr<live::LiveLink>& link) {
    voice::VoiceCall::Parts parts;
    parts.window = std::make_unique<phone::viewer::qt::QtCanvasWindow>();
    std::weak_ptr<voice::VoiceHost> voiceHost = host->lock();
    return voice::VoiceCall::make(voiceHost, link, std::move(parts));
  };
  system.deliverPairing = [](const live::LiveConfig& config, const std::string& target) {
    live::LivePairing::install(config, target, live::LivePairing::Settings::standard());
  };
  system.background = detached;
  return system;
}

// The updater's environment keeps a plain pointer to the loop, so the loop must outlive the
// updater.
std::unique_ptr<update::Updater> systemUpdater(base::RunLoop& loop) {
  if (live::LivePairing::Settings::standard().developmentTarget) return nullptr;
  update::Updater::Environment environment;
  environment.loop = &loop;
  environment.transport = std::make_unique<update::QtTransport>();
  environment.preferences = phone::record::PhoneConfig::folder() / update::UpdatePreferences::fileName;
  environment.downloads = platform::caches() / core::CompanionTexts::appName / "Updates";
  // On Linux this link leads to the running binary, so /opt/app/bin/tool gives /opt/app/bin. This
  // overload throws if the link cannot be read.
  environment.installation = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  environment.wallClock = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  environment.freeSpace = update::freeSpace;
  environment.background = detached;
  environment.relaunch = update::relaunchAfterExit;
  environment.log = [](const std::string& text) { base::logLine(text); };
  return std::make_unique<update::Updater>(update::UpdateSettings::standard(), std::move(environment));
}

core::DashboardServices systemDashboard() {
  core::DashboardServices services;
  services.now = [] { return base::mainLoop().clock().now(); };
  services.launchAgent = launchAgent;
  services.confirmInstall = confirmInstall;
  services.installDriver = installDriver;
  services.background = detached;
  services.toMain = [](std::function<void()> task) { base::mainLoop().post(std::move(task)); };
  services.requestPermissions = [] {
    try {
      cli::Setup().permissions(true);
    } catch (...) {
      // Access still missing or no local desktop session: the settings pane opens regardless.
    }
  };
  services.openURL = openSettingsURL;
  return services;
}

}  // namespace valtric::companion::app
