// What window tests without widgets share: the offscreen application and the screenshot folder.
#pragma once

#include <QGuiApplication>

#include <cstdlib>
#include <filesystem>

namespace valtric::testing {

// The offscreen application of the test program, made at the first call unless one is running.
inline QGuiApplication& guiApplication() {
  static int argc = 1;
  static char name[] = "offscreen-test";
  static char* argv[] = {name, nullptr};
  if (!QGuiApplication::instance()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);
  }
  return *qGuiApp;
}

// build/screenshots/, made when missing.
inline std::filesystem::path screenshotFolder() {
  const char* binary = std::getenv("VALTRIC_BINARY_DIR");
  const auto dir = std::filesystem::path(binary ? binary : ".") / "screenshots";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace valtric::testing
