/*
 * Starts the companion as a Qt application and keeps it running inside the phone service's
 * serve(). launch() prepares the process, the log file and the run loop. run() then refuses a
 * second service, obtains the pairing record and joins service, companion and shell. Failures from
 * run() end in an alert, which needs the QApplication to be still alive.
 */
#include "companion/app/companion_launch.hpp"

#include <QApplication>
#include <QMessageBox>

#include <csignal>
#include <filesystem>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.hpp"
#include "base/failure.hpp"
#include "base/process.hpp"
#include "base/waits.hpp"
#include "companion/app/serve_windows.hpp"
#include "companion/app/service_port.hpp"
#include "companion/app/system_services.hpp"
#include "companion/app/window_probe.hpp"
#include "companion/core/companion_texts.hpp"
#include "companion/host/companion.hpp"
#include "companion/qt/companion_shell.hpp"
#include "companion/qt/pairing_window.hpp"
#include "companion/qt/peer_chooser.hpp"
#include "companion/qt/qt_run_loop.hpp"
#include "companion/qt/welcome_view.hpp"
#include "companion/update/updater.hpp"
#include "live/live_pairing.hpp"
#include "phone/record/phone_config.hpp"
#include "phone/service/phone_io.hpp"
#include "phone/service/phone_service.hpp"
#include "phone/viewer/qt/qt_canvas_window.hpp"
#include "phone/viewer/qt/viewer_front.hpp"
#include "phone/viewer/qt/viewer_probe.hpp"
#include "phone/words/phone_cli.hpp"
#include "phone/words/pairing_setup.hpp"
#include "style/orrin_style.hpp"

namespace valtric::companion::app {

namespace {

constexpr int notPaired = 69;
constexpr std::string_view notPairedKind = "phone_pairing";
constexpr std::string_view logName = "live.log";

QString q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// From here on the companion's and the phone service's log lines go to live.log.
void logToFile(const std::filesystem::path& folder) {
  // Appends, creates the file for the owner only and refuses a link in its place. When it cannot
  // be opened, stderr stays as it was.
  const int fd = ::open((folder / logName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

// Logs first, since exec() blocks until the user closes the box.
void alert(const std::string& message) {
  base::logLine(std::string(core::CompanionTexts::couldNotStart) + ": " + message);
  startAlert(message)->exec();
}

// Only a reply with "running" equal to true stops the start; no reply, or one of another shape,
// lets it go on.
void refuseSecondService() {
  const auto reply = phone::service::PhoneIO::call("status");
  if (reply && reply->is_object() && reply->value("running", nlohmann::json()) == true) {
    throw base::Failure(std::string(core::CompanionTexts::alreadyRunning), base::ExitCode::localError);
  }
}

// The pairing record; without one the welcome window and the pairing set-up until it is paired
// (none: the user quit there).
std::optional<phone::record::PhoneConfig> pairingRecord(const core::CompanionSettings& settings) {
  try {
    return phone::record::PhoneConfig::read();
  } catch (const base::Failure& failure) {
    // Both kind and code must say "not paired". Any other failure to read the record goes on to
    // the alert instead of starting a new pairing.
    if (failure.kind() != notPairedKind || failure.code() != notPaired) throw;
  }
  std::optional<std::string> issue;
  auto qr = [](const std::string& text) { return live::LivePairing::qrImage(text); };
  for (;;) {
    if (!qt::WelcomeView::present(issue, settings, qr, openSettingsURL)) return std::nullopt;
    try {
      phone::words::PhoneCLI::pair({}, true);
      return phone::record::PhoneConfig::read();
    } catch (const base::Failure& failure) {
      // Kept for the next round, where the welcome window shows why the last attempt failed.
      issue = failure.message();
    } catch (const std::exception& error) {
      issue = error.what();
    }
  }
}

// The service holds the companion, the companion the service weakly; the service's serve presents
// the companion and turns the loop until the process ends in its shut-down.
void run(qt::QtRunLoop& loop, const core::CompanionSettings& settings) {
  refuseSecondService();
  auto record = pairingRecord(settings);
  if (!record) return;
  // An empty cell that systemCompanion() receives before the companion exists; it is filled right
  // after make(). Being weak, it does not keep the companion alive.
  auto host = std::make_shared<std::weak_ptr<host::Companion>>();
  phone::service::PhoneService::Environment environment;
  environment.loop = &loop;
  environment.makeWindow = []() -> std::unique_ptr<phone::viewer::CanvasWindow> {
    if (auto probe = phone::viewer::qt::ProbedCanvasWindow::folderFromEnvironment())
      return std::make_unique<phone::viewer::qt::ProbedCanvasWindow>(*probe);
    return std::make_unique<phone::viewer::qt::QtCanvasWindow>();
  };
  environment.inFront = phone::viewer::qt::viewerInFront;
  environment.askPeer = qt::PeerChooser::ask;
  auto service = phone::service::PhoneService::make(std::move(*record), std::move(environment));
  auto model = std::make_shared<core::LiveDashboard>(systemDashboard());
  qt::CompanionShell_Qt shell(model, settings, openSettingsURL);
  auto companion = host::Companion::make(systemCompanion(host), shell, model);
  *host = companion;
  auto port = std::make_shared<PhoneServicePort>(service);
  // The local port lasts until serve() returns.
  companion->attached = port;
  shell.attach(companion, systemUpdater(loop));
  service->attach(companion);
  // Drops the local reference, so that the service's own one decides how long the companion lives.
  companion.reset();
  service->serve();
}

}  // namespace

// Builds the box without showing it; the caller runs it. The box takes ownership of the button.
std::unique_ptr<QMessageBox> startAlert(const std::string& message) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Warning, q(core::CompanionTexts::appName),
                                           q(core::CompanionTexts::couldNotStart));
  box->setInformativeText(QString::fromStdString(message));
  style::darkLook(box.get());
  box->addButton(new style::OrrinButton(q(core::CompanionTexts::okButton), "", true), QMessageBox::AcceptRole);
  return box;
}

void launch() {
  // Thrown before any Qt object exists, so this one reaches the caller instead of an alert.
  if (!displayAvailable()) throw base::Failure(std::string(noDisplay), base::ExitCode::appUnavailable);
  // With SIGPIPE ignored, writing to a closed pipe returns an error rather than ending the
  // process. The umask below keeps new files private to the user.
  std::signal(SIGPIPE, SIG_IGN);
  ::umask(077);
  // QApplication keeps references to argc and argv, so they must outlive it.
  static int argc = 1;
  static char name[] = "valtric-mac-cli";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QApplication::setApplicationName(q(core::CompanionTexts::appName));
  // Otherwise closing the last window, such as the welcome window, could end the application.
  QApplication::setQuitOnLastWindowClosed(false);
  const auto folder = phone::record::PhoneConfig::folder();
  std::filesystem::create_directories(folder);
  // The umask does not touch a folder that already exists, so its mode is set to 0700 each time.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  logToFile(folder);
  qt::QtRunLoop loop;
  base::RunLoop* previous = base::useMainLoop(&loop);
  phone::words::PhoneCLI::pairingPanel() = [] { return std::make_unique<qt::PairingWindow>(openSettingsURL); };
  if (auto probe = WindowProbe::folderFromEnvironment()) WindowProbe::install(*probe);
  try {
    run(loop, core::CompanionSettings{});
  } catch (const base::Failure& failure) {
    alert(failure.message());
  } catch (const std::exception& error) {
    alert(error.what());
  }
  // Puts the former loop back before the local one is destroyed.
  base::useMainLoop(previous);
}

}  // namespace valtric::companion::app
