/*
 * Decides whether the user is really looking at a window: it must be visible, be the active window
 * and belong to the active application.
 */
#include "companion/app/viewer_front.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>

#include "phone/phone_canvas.hpp"
#include "phone/qt/qt_canvas_window.hpp"

namespace valtric::companion {

bool windowInFront(const QWidget* window) {
  return window && window->isVisible() && QApplication::activeWindow() == window &&
         QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool viewerInFront(phone::PhoneCanvas& canvas) {
  // A canvas shown by another window type casts to null and counts as not in front.
  const auto* viewer = dynamic_cast<const phone::QtCanvasWindow*>(&canvas.window());
  return viewer && windowInFront(viewer->widget());
}

}  // namespace valtric::companion
