/*
 * Decides whether serving and pairing get Qt windows or their headless and terminal forms.
 * Registration only stores functions in the command line's hooks, so Qt stays untouched until one
 * of them runs and finds a display. Both then share one application and one loop, made on first
 * use and kept until the process ends.
 */
#include "companion/app/serve_windows.hpp"

#include <QApplication>

#include <cstdlib>

#include "base/run_loop.hpp"
#include "companion/core/companion_texts.hpp"
#include "companion/app/system_services.hpp"
#include "companion/app/window_probe.hpp"
#include "companion/qt/pairing_window.hpp"
#include "companion/qt/qt_run_loop.hpp"
#include "phone/viewer/qt/qt_canvas_window.hpp"
#include "phone/viewer/qt/viewer_front.hpp"
#include "phone/viewer/qt/viewer_probe.hpp"
#include "phone/words/phone_cli.hpp"

namespace valtric::companion::app {

namespace {

// Copies the value and keeps an unset variable apart from one set to an empty string; the display
// check treats both as no display.
std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Qt and its loop for the rest of the process: the service never returns from serving.
qt::QtRunLoop& qtLoop() {
  // QApplication keeps a reference to argc and uses argv for as long as it lives, so these must be
  // static and not locals.
  static int argc = 1;
  static char name[] = "valtric-mac-cli";
  static char* argv[] = {name, nullptr};
  static qt::QtRunLoop* loop = [] {
    // An application that exists already is kept, since Qt allows only one in a process.
    if (!QApplication::instance()) new QApplication(argc, argv);
    QApplication::setApplicationName(
        QString::fromUtf8(core::CompanionTexts::appName.data(), qsizetype(core::CompanionTexts::appName.size())));
    // Qt would otherwise quit when the last window closes, and closing a viewer must not end the
    // loop the service runs on.
    QApplication::setQuitOnLastWindowClosed(false);
    return new qt::QtRunLoop;
  }();
  return *loop;
}

}  // namespace

// Takes the lookup as a parameter so that the rule can be tried without touching the real
// environment. No connection is attempted: QT_QPA_PLATFORM=offscreen alone is enough.
bool displayAvailable(const std::function<std::optional<std::string>(const char*)>& variable) {
  for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DISPLAY"}) {
    auto value = variable(name);
    if (value && !value->empty()) return true;
  }
  return false;
}

bool displayAvailable() { return displayAvailable(environmentVariable); }

phone::service::PhoneService::Environment serveEnvironment() {
  phone::service::PhoneService::Environment environment;
  // This return must come before the loop is fetched, because fetching it creates the application,
  // which needs a usable platform.
  if (!displayAvailable()) return environment;
  qt::QtRunLoop& loop = qtLoop();
  base::useMainLoop(&loop);
  environment.loop = &loop;
  environment.makeWindow = []() -> std::unique_ptr<phone::viewer::CanvasWindow> {
    // The variable is read each time a window is made, so it can be set after this environment was
    // built.
    if (auto probe = phone::viewer::qt::ProbedCanvasWindow::folderFromEnvironment())
      return std::make_unique<phone::viewer::qt::ProbedCanvasWindow>(*probe);
    return std::make_unique<phone::viewer::qt::QtCanvasWindow>();
  };
  environment.inFront = phone::viewer::qt::viewerInFront;
  return environment;
}

std::unique_ptr<phone::words::PairingPanel> pairingPanel() {
  if (!displayAvailable()) return phone::words::terminalPanel();
  base::useMainLoop(&qtLoop());
  if (auto probe = WindowProbe::folderFromEnvironment()) WindowProbe::install(*probe);
  return std::make_unique<qt::PairingWindow>(openSettingsURL);
}

void serveWithWindows() {
  phone::words::PhoneCLI::windowsElsewhere() = nullptr;
  phone::words::PhoneCLI::serviceEnvironment() = serveEnvironment;
  phone::words::PhoneCLI::pairingPanel() = pairingPanel;
}

}  // namespace valtric::companion::app
