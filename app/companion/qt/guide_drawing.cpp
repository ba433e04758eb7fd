/*
 * Draws one step's illustration and animates its entrance from a single number, progress_. The
 * spring writes progress_, scale() and opacity() derive from it, and both the painted symbol and
 * the orb read those two. Phone and computer are painted in paintEvent, while the orb is a child
 * widget, so a change of progress or size has to reach placeOrb() as well as cause a repaint.
 */
#include "companion/qt/guide_drawing.hpp"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QRadialGradient>

#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"

namespace valtric::companion::qt {

namespace {

constexpr double drawingAlpha = 0.92;
constexpr double springOvershoot = 1.4;  // a spring that settles with a small overshoot

}  // namespace

GuideDrawing::GuideDrawing(core::SetupStep step, bool reduceMotion, QWidget* parent)
    : QWidget(parent), step_(step), reduceMotion_(reduceMotion) {
  setAttribute(Qt::WA_TranslucentBackground);
  spring_.setStartValue(0.0);
  spring_.setEndValue(1.0);
  spring_.setDuration(springMilliseconds);
  QEasingCurve curve(QEasingCurve::OutBack);
  curve.setOvershoot(springOvershoot);
  spring_.setEasingCurve(curve);
  connect(&spring_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    progress_ = value.toDouble();
    // orb_ is null for the phone and computer steps, which need just the repaint.
    if (orb_) placeOrb();
    update();
  });
  if (drawingFor(step) == Drawing::orb) {
    orb_ = new style::VoiceOrb(0, false, false, false, this);
    orbOpacity_ = new QGraphicsOpacityEffect(orb_);
    orb_->setGraphicsEffect(orbOpacity_);
    placeOrb();
  }
}

GuideDrawing::Drawing GuideDrawing::drawingFor(core::SetupStep step) {
  switch (step) {
    case core::SetupStep::developer:
    case core::SetupStep::control:
    case core::SetupStep::share:
    case core::SetupStep::shortcut:
      return Drawing::phone;
    case core::SetupStep::tryIt:
      return Drawing::orb;
    default:
      return Drawing::computer;
  }
}

double GuideDrawing::scale() const { return startScale + (1 - startScale) * progress_; }
// The OutBack curve carries progress_ past 1 before settling. The scale may follow it, which is
// the visible bounce, but opacity has to stop at 1: a progress of 1.1 gives scale 1.014 and an
// unclamped opacity of 1.075.
double GuideDrawing::opacity() const { return std::min(1.0, startOpacity + (1 - startOpacity) * progress_); }

QSize GuideDrawing::sizeHint() const { return {int(glowSide), int(glowSide)}; }

void GuideDrawing::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Hiding and showing the widget again doesn't replay the entrance.
  if (appeared_) return;
  appeared_ = true;
  if (reduceMotion_) {
    progress_ = 1;
    if (orb_) placeOrb();
    return;
  }
  spring_.start();
}

void GuideDrawing::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (orb_) placeOrb();
}

// The orb is a widget of its own: it takes the scale through its size and the opacity through an
// effect.
void GuideDrawing::placeOrb() {
  orbOpacity_->setOpacity(opacity());
  const double side = orbHeight * scale();
  // QRect::center() rounds down to whole pixels, giving 159 in a 320-wide widget. With the half
  // added, a side of 128 starts at 95.5, rounded to 96, which leaves 96 on both sides.
  orb_->setGeometry(
      QRectF(rect().center().x() - side / 2 + 0.5, rect().center().y() - side / 2 + 0.5, side, side).toRect());
}

void GuideDrawing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(rect()).center();
  QRadialGradient glow(centre, glowSide / 2);
  QColor ink = style::qcolour(style::OrrinInk::ocean);
  ink.setAlphaF(glowOpacity);
  glow.setColorAt(0, ink);
  ink.setAlphaF(0);
  glow.setColorAt(1, ink);
  painter.fillRect(QRectF(centre.x() - glowSide / 2, centre.y() - glowSide / 2, glowSide, glowSide), glow);
  if (orb_) return;
  // Set after the glow is filled, so the glow has full strength from the first frame and only the
  // symbol fades in.
  painter.setOpacity(opacity());
  const double side = drawingSide * scale();
  const QRectF box(centre.x() - side / 2, centre.y() - side / 2, side, side);
  QColor colour = Qt::white;
  colour.setAlphaF(drawingAlpha);
  style::drawSymbol(painter, drawingFor(step_) == Drawing::phone ? "iphone.gen3" : "laptopcomputer", box, colour);
}

}  // namespace valtric::companion::qt
