// A viewer window that records what the canvas asks of it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "phone/viewer/phone_canvas.hpp"

namespace valtric::phone::testing {

// Stands in for a viewer window in tests: calls from the canvas bump public counters or store
// their last arguments, and a test reads them back. The screen height is fixed at construction,
// while the surface height follows the latest `build` or `fit`.
class FakeCanvasWindow : public viewer::CanvasWindow {
 public:
  explicit FakeCanvasWindow(std::optional<double> screen) : screen_(screen) {}

  std::optional<double> visibleScreenHeight() const override { return screen_; }
  // The canvas pointer is not kept, so this window does not prolong the canvas's life.
  void build(const viewer::CanvasLayout& l, const std::shared_ptr<viewer::PhoneCanvas>&) override {
    layout = l;
    surface = l.surface;
  }
  void present() override { ++presents; }
  double surfaceHeight() const override { return surface.height; }
  void fit(double width, double height, viewer::CanvasRect s) override {
    ++fits;
    contentWidth = width;
    contentHeight = height;
    surface = s;
  }
  void showPicture(const std::optional<platform::Image>& p) override {
    // An unset picture is not counted but still replaces the last one.
    if (p) ++pictures;
    picture = p;
  }
  void clearFocus() override { ++focusCleared; }
  void orderOut() override { ++orderedOut; }

  viewer::CanvasLayout layout;
  viewer::CanvasRect surface;
  double contentWidth = 0, contentHeight = 0;
  int presents = 0, fits = 0, pictures = 0, focusCleared = 0, orderedOut = 0;
  std::optional<platform::Image> picture;

 private:
  std::optional<double> screen_;
};

// A grey picture of this size.
inline platform::Image uprightPicture(int width, int height) {
  auto pixels = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(width) * height * 4, 0x80);
  // The pointer shares ownership of the whole vector, so the pixels live as long as the image.
  return platform::Image{width, height, static_cast<std::size_t>(width) * 4,
                         std::shared_ptr<const std::uint8_t>(pixels, pixels->data())};
}

}  // namespace valtric::phone::testing
