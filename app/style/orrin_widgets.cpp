/*
 * Paints the shared plates, pictures and text buttons and converts platform images to Qt ones. The
 * painting code works from members set in the constructors plus the widget's current size and
 * state. PlainButton borrows OrrinButton's opacities, so both kinds of button fade alike.
 */
#include "style/orrin_widgets.hpp"

#include <QPainter>
#include <QPainterPath>

#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"

namespace valtric::style {

Plate::Plate(Colour fill, double radius, std::optional<Colour> outline, QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius), outline_(outline) {}

void Plate::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (radius_ <= 0 && !outline_) {
    painter.fillRect(rect(), qcolour(fill_));
    return;
  }
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  // The half-pixel inset puts the 1-pixel outline wholly inside the widget: at width 100 the path
  // runs from 0.5 to 99.5 and the pen covers 0 to 100.
  plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  painter.fillPath(plate, qcolour(fill_));
  if (outline_) {
    painter.setPen(QPen(qcolour(*outline_), 1));
    painter.drawPath(plate);
  }
}

SharpPicture::SharpPicture(QImage image, int side, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
  setFixedSize(side, side);
}

void SharpPicture::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QRectF(rect()), image_);
}

QImage toQImage(const platform::Image& image) {
  if (image.empty()) return QImage();
  // Blue first in memory with alpha last: Qt's ARGB32 on a little-endian machine.
  QImage view(image.pixels.get(), image.width, image.height, qsizetype(image.stride), QImage::Format_ARGB32);
  // `view` only borrows the platform image's memory, so a deep copy is returned; the view itself
  // would dangle once those pixels are freed.
  return view.copy();
}

LinkButton::LinkButton(const QString& text, std::string url, std::function<bool(const std::string&)> open,
                       QWidget* parent)
    : QPushButton(text, parent), url_(std::move(url)) {
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setFont(systemFont(13, QFont::Medium));
  setStyleSheet(QString("QPushButton { border: none; background: transparent; color: %1; text-align: left; }")
                    .arg(qcolour(OrrinStyle::accent).name()));
  connect(this, &QPushButton::clicked, this, [this, open] {
    // Calling an empty std::function throws, hence the check. The result of `open` is not used
    // here.
    if (open) open(url_);
  });
}

PlainButton::PlainButton(const QString& text, std::string symbol, Colour colour, double points, QWidget* parent)
    : QPushButton(text, parent), symbol_(std::move(symbol)), colour_(colour) {
  setFont(systemFont(points, QFont::Medium));
  setCursor(Qt::PointingHandCursor);
}

QSize PlainButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const int symbol = symbol_.empty() ? 0 : metrics.height() + 5;
  // Must agree with paintEvent: with a font height of 16 and text 40 wide, 40 + 21 + 4 = 65, and
  // the text drawn from x 23 keeps 2 pixels on its right.
  return QSize(metrics.horizontalAdvance(text()) + symbol + 4, metrics.height() + 8);
}

void PlainButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Disabled takes precedence over pressed.
  painter.setOpacity(!isEnabled() ? OrrinButton::disabledOpacity : isDown() ? OrrinButton::pressedOpacity : 1.0);
  const QColor ink = qcolour(colour_);
  const QFontMetrics metrics(font());
  double x = 2;
  if (!symbol_.empty()) {
    const double side = metrics.height();
    drawSymbol(painter, symbol_, QRectF(x, (height() - side) / 2, side, side), ink);
    x += side + 5;
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

}  // namespace valtric::style
