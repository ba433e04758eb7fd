#include "phone/viewer/qt/viewer_probe.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/paths.hpp"

namespace valtric::phone::viewer::qt {

namespace {

std::string roleName(QAccessible::Role role) {
  switch (role) {
    case QAccessible::Window:
      return "window";
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
      return "button";
    case QAccessible::EditableText:
      return "field";
    case QAccessible::StaticText:
      return "text";
    default:
      return "group";
  }
}

// Each shown element below `root`, in reading order; `visit` ends the walk by returning true.
bool walk(QAccessibleInterface* root, const std::function<bool(QAccessibleInterface*)>& visit, int depth = 0) {
  if (!root || !root->isValid() || root->state().invisible || depth > 32) return false;
  if (visit(root)) return true;
  for (int i = 0; i < root->childCount(); ++i)
    if (walk(root->child(i), visit, depth + 1)) return true;
  return false;
}

// Written whole by `write` under another name first: a reader never sees half a file.
void writeWhole(const std::filesystem::path& file, const std::function<bool(const std::filesystem::path&)>& write) {
  const std::filesystem::path part = file.string() + ".part";
  if (!write(part)) return;
  std::error_code error;
  std::filesystem::rename(part, file, error);
}

}  // namespace

ProbedCanvasWindow::ProbedCanvasWindow(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::optional<std::filesystem::path> ProbedCanvasWindow::folderFromEnvironment() {
  // Taps drive the phone: only from a folder of this user's that no one else can write in.
  return platform::privateFolderNamedBy(variable);
}

void ProbedCanvasWindow::showPicture(const std::optional<platform::Image>& picture) {
  QtCanvasWindow::showPicture(picture);
  if (!picture) return;
  // Once the canvas has taken the picture in: the first one makes the viewer live and shows it.
  QTimer::singleShot(0, widget(), [this] {
    takeTap();
    takeAct();
    writeShot();
    writeElements();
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
  writeWhole(shot, [&](const std::filesystem::path& part) {
    return image.save(QString::fromStdString(part.string()), "PNG");
  });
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

void ProbedCanvasWindow::writeElements() {
  const auto file = folder_ / elementsName;
  std::error_code error;
  if (std::filesystem::exists(file, error) || error) return;
  const QPoint origin = widget()->mapToGlobal(QPoint(0, 0));
  const QWidget* window = widget();
  auto list = nlohmann::json::array({{{"role", "window"},
                                      {"name", window->windowTitle().toStdString()},
                                      {"value", ""},
                                      {"frame", {0, 0, window->width(), window->height()}},
                                      {"enabled", window->isEnabled()}}});
  QAccessibleInterface* top = QAccessible::queryAccessibleInterface(widget());
  walk(top, [&](QAccessibleInterface* e) {
    if (e == top) return false;
    const QRect r = e->rect().translated(-origin);
    const std::string role = roleName(e->role());
    const std::string name = e->text(QAccessible::Name).toStdString();
    if (role == "group" && name.empty()) return false;
    list.push_back({{"role", role},
                    {"name", name},
                    {"value", e->text(QAccessible::Value).toStdString()},
                    {"frame", {r.x(), r.y(), r.width(), r.height()}},
                    {"enabled", !e->state().disabled}});
    return false;
  });
  writeWhole(file, [text = list.dump()](const std::filesystem::path& part) {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(out << text);
  });
}

void ProbedCanvasWindow::takeAct() {
  const auto file = folder_ / actName;
  if (pressing_) return;
  std::stringstream text;
  {
    std::ifstream in(file);
    if (!in) return;
    text << in.rdbuf();
  }
  // Taken once it is done, so that whoever waits for it sees what it did.
  const auto taken = [file] {
    std::error_code error;
    std::filesystem::remove(file, error);
  };
  const auto act = nlohmann::json::parse(text.str(), nullptr, false);
  const bool press = act.is_object() && act.contains("press") && act["press"].is_string();
  const bool set = act.is_object() && act.contains("set") && act["set"].is_string() && act.contains("text") &&
                   act["text"].is_string();
  if (!press && !set) return taken();
  const QString name = QString::fromStdString(act[press ? "press" : "set"].get<std::string>());
  walk(QAccessible::queryAccessibleInterface(widget()), [&](QAccessibleInterface* e) {
    if (e->text(QAccessible::Name) != name || e->state().disabled) return false;
    if (press && roleName(e->role()) == "button") {
      // Clicked at once, as a Mac button is pressed (Qt's own press action clicks a moment
      // later), though only once the walk is over: a click may close the window.
      QPointer<QAbstractButton> button = qobject_cast<QAbstractButton*>(e->object());
      if (!button) return false;
      pressing_ = true;
      QTimer::singleShot(0, widget(), [this, button, taken] {
        pressing_ = false;
        taken();  // before the click, which may close the window: the elements come later
        if (button) button->click();
      });
      return true;
    }
    if (set && e->role() == QAccessible::EditableText) {
      e->setText(QAccessible::Value, QString::fromStdString(act["text"].get<std::string>()));
      return true;
    }
    return false;
  });
  if (!pressing_) taken();
}

}  // namespace valtric::phone::viewer::qt
