#include "companion/app/window_probe.hpp"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include "platform/paths.hpp"

namespace valtric::companion::app {

namespace {

// Written whole under another name first: a reader never sees half a file.
void replace(const std::filesystem::path& file, const std::function<bool(const std::filesystem::path&)>& write) {
  const auto part = std::filesystem::path(file.string() + ".part");
  std::error_code error;
  if (write(part)) std::filesystem::rename(part, file, error);
}

}  // namespace

std::optional<std::filesystem::path> WindowProbe::folderFromEnvironment() {
  // Presses answer the windows: only from a folder of this user's that no one else can write in.
  return platform::privateFolderNamedBy(variable);
}

void WindowProbe::install(std::filesystem::path folder) { new WindowProbe(std::move(folder)); }

WindowProbe::WindowProbe(std::filesystem::path folder) : QObject(QApplication::instance()), folder_(std::move(folder)) {
  timer_ = new QTimer(this);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { look(); });
  timer_->start(50);
}

void WindowProbe::look() {
  QWidget* window = QApplication::activeModalWidget();
  if (!window || !window->isVisible()) return;
  QString text = window->windowTitle() + "\n";
  for (QLabel* label : window->findChildren<QLabel*>())
    if (label->isVisibleTo(window) && !label->text().isEmpty()) text += label->text() + "\n";
  if (text != shown_) {
    shown_ = text;
    // The picture first: once the text tells of a window, its picture is there.
    const QImage image = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    replace(folder_ / shotName, [&](const std::filesystem::path& part) {
      return image.save(QString::fromStdString(part.string()), "PNG");
    });
    replace(folder_ / textName, [&](const std::filesystem::path& part) {
      std::ofstream(part) << text.toStdString();
      return true;
    });
  }
  const auto press = folder_ / pressName;
  std::string title;
  {
    std::ifstream in(press);
    if (!std::getline(in, title)) return;
  }
  std::error_code error;
  std::filesystem::remove(press, error);
  for (QPushButton* button : window->findChildren<QPushButton*>()) {
    if (button->text() == QString::fromStdString(title) && button->isVisibleTo(window) && button->isEnabled()) {
      button->click();
      return;
    }
  }
}

}  // namespace valtric::companion::app
