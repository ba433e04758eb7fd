// The phone canvas's viewer window in Qt Widgets.
#pragma once

#include <memory>
#include <optional>

#include "phone/viewer/phone_canvas.hpp"

class QWidget;

namespace valtric::phone::viewer::qt {

// The viewer window in Qt Widgets: the panel on the left, the phone's picture on the right.
class QtCanvasWindow : public viewer::CanvasWindow {
 public:
  // `screenHeight` replaces the primary screen's visible height when given (for hosts and tests
  // that place the viewer on a screen of their own).
  explicit QtCanvasWindow(std::optional<double> screenHeight = std::nullopt);
  ~QtCanvasWindow() override;

  std::optional<double> visibleScreenHeight() const override;
  void build(const viewer::CanvasLayout& layout, const std::shared_ptr<viewer::PhoneCanvas>& canvas) override;
  void present() override;
  double surfaceHeight() const override;
  void fit(double contentWidth, double contentHeight, viewer::CanvasRect surface) override;
  void showPicture(const std::optional<platform::Image>& picture) override;
  void clearFocus() override;
  void orderOut() override;

  // The top-level widget, for screenshots and tests.
  QWidget* widget() const;
  QWidget* surfaceWidget() const;

 private:
  class Top;
  class Surface;
  void centre();

  std::optional<double> screenHeight_;
  std::unique_ptr<Top> top_;
  Surface* surface_ = nullptr;
};

}  // namespace valtric::phone::viewer::qt
