/*
 * Compares a widget with the active window and the application state, and applies this to a
 * canvas's window when it is a Qt one.
 */
#include "phone/viewer/qt/viewer_front.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "phone/viewer/phone_canvas.hpp"
#include "phone/viewer/qt/qt_canvas_window.hpp"

namespace valtric::phone::viewer::qt {

bool windowInFront(const QWidget* window) {
  return window && window->isVisible() && QApplication::activeWindow() == window &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool viewerInFront(viewer::PhoneCanvas& canvas) {
  // The pointer cast yields null for another window type, so the result is then false.
  const auto* viewer = dynamic_cast<const phone::viewer::qt::QtCanvasWindow*>(&canvas.window());
  return viewer && windowInFront(viewer->widget());
}

}  // namespace valtric::phone::viewer::qt
