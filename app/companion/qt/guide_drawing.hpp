// The set-up guide's illustration of one step: a glow with a phone, a computer or the orb.
#pragma once

#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <QWidget>

#include "companion/core/setup_step.hpp"

namespace valtric::style {
class VoiceOrb;
}

namespace valtric::companion::qt {

// Draws, centred, a radial glow of the ocean ink fading to clear within 320 x 320 points and in
// front of it the step's drawing. It appears small and faint and springs to full size and opacity
// when shown; with Reduce Motion it shows at full size at once.
class GuideDrawing : public QWidget {
 public:
  static constexpr double glowSide = 320;
  static constexpr double glowOpacity = 0.28;
  static constexpr double startScale = 0.86;
  static constexpr double startOpacity = 0.25;
  static constexpr int springMilliseconds = 380;
  static constexpr double drawingSide = 150;
  static constexpr double orbHeight = 128;

  enum class Drawing { phone, computer, orb };

  GuideDrawing(core::SetupStep step, bool reduceMotion, QWidget* parent = nullptr);
  static Drawing drawingFor(core::SetupStep step);

  core::SetupStep step() const { return step_; }
  double scale() const;
  double opacity() const;
  QSize sizeHint() const override;

 protected:
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeOrb();

  core::SetupStep step_;
  bool reduceMotion_;
  bool appeared_ = false;
  double progress_ = 0;  // 0 as it first appears, 1 when shown
  QVariantAnimation spring_;
  style::VoiceOrb* orb_ = nullptr;
  QGraphicsOpacityEffect* orbOpacity_ = nullptr;
};

}  // namespace valtric::companion::qt
