// A test hook of the companion's modal windows (the welcome window, the pairing window): with
// VALTRIC_WINDOW_PROBE naming a folder, the modal window in front is written as "window.png"
// there whenever what it shows changes (its title and labels also in "window.txt", one a line),
// and a button title written to "press" there is pressed in it. Process tests see and answer the
// real windows this way.
#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

class QTimer;

namespace valtric::companion::app {

class WindowProbe : public QObject {
 public:
  static constexpr const char* variable = "VALTRIC_WINDOW_PROBE";
  static constexpr const char* shotName = "window.png";
  static constexpr const char* textName = "window.txt";
  static constexpr const char* pressName = "press";

  // The folder VALTRIC_WINDOW_PROBE names, when it is set and names a folder of this user's that
  // neither its group nor others may write in.
  static std::optional<std::filesystem::path> folderFromEnvironment();
  // Starts looking every 50 ms of Qt's loop, for the life of the process.
  static void install(std::filesystem::path folder);

 private:
  explicit WindowProbe(std::filesystem::path folder);
  void look();

  std::filesystem::path folder_;
  QString shown_;
  QTimer* timer_ = nullptr;
};

}  // namespace valtric::companion::app
