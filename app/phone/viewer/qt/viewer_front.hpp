// Whether the viewer is in front: the agent must be able to see and click it before a task.
#pragma once

class QWidget;

namespace valtric::phone::viewer {
class PhoneCanvas;
}

namespace valtric::phone::viewer::qt {

// `window` is the active window of the application, and the application is the active one.
bool windowInFront(const QWidget* window);
// The canvas's viewer window is in front; a viewer that is no Qt window never is.
bool viewerInFront(viewer::PhoneCanvas& canvas);

}  // namespace valtric::phone::viewer::qt
