#include "phone/viewer/qt/viewer_probe.hpp"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace valtric::phone::viewer::qt {

ProbedCanvasWindow::ProbedCanvasWindow(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> ProbedCanvasWindow::folderFromEnvironment() {
  const char* value = std::getenv(variable);
  if (!value || !*value) return std::nullopt;
  // Taps drive the phone: only from a folder of this user's that no one else can write in.
  struct stat st {};
  if (::lstat(value, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022))
    return std::nullopt;
  return std::filesystem::path(value);
}

void ProbedCanvasWindow::showPicture(const std::optional<platform::Image>& picture) {
  QtCanvasWindow::showPicture(picture);
  if (!picture) return;
  // Once the canvas has taken the picture in: the first one makes the viewer live and shows it.
  QTimer::singleShot(0, widget(), [this] {
    takeTap();
    writeShot();
  });
}

void ProbedCanvasWindow::writeShot() {
  const auto shot = folder_ / shotName;
  std::error_code error;
  if (std::filesystem::exists(shot, error) || error) return;
  QImage image = widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect surface = surfaceWidget()->geometry();
  image.setText(surfaceKey,
                QString("%1 %2 %3 %4").arg(surface.x()).arg(surface.y()).arg(surface.width()).arg(surface.height()));
  // Written whole under another name first: a reader never sees half a file.
  const auto part = folder_ / (std::string(shotName) + ".part");
  if (image.save(QString::fromStdString(part.string()), "PNG")) std::filesystem::rename(part, shot, error);
}

void ProbedCanvasWindow::takeTap() {
  const auto file = folder_ / tapName;
  double x = 0, y = 0;
  {
    std::ifstream in(file);
    if (!(in >> x >> y)) return;
  }
  std::error_code error;
  std::filesystem::remove(file, error);
  QWidget* surface = surfaceWidget();
  const QPointF at(x * surface->width(), y * surface->height());
  const QPointF global = surface->mapToGlobal(at);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, global, Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(surface, &event);
  }
}

}  // namespace valtric::phone::viewer::qt
