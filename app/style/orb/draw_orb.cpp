// Draws the companion's "Orb" picture from the shared palette and writes it as a PNG: a glowing
// disc in the ocean ink around an accent core with a light highlight.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cstdio>

#include "style/orb/orb_layout.hpp"
#include "style/orrin_palette.hpp"

namespace {

using namespace valtric::style;

QColor colour(const Colour& c, double alpha = 1) { return QColor::fromRgbF(c.red, c.green, c.blue, c.alpha * alpha); }

void disc(QPainter& painter, QPointF centre, double radius, const QBrush& brush) {
  painter.setBrush(brush);
  painter.drawEllipse(centre, radius, radius);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.png\n", argv[0]);
    return 2;
  }
  const double r = orb::side / 2.0;
  QImage image(orb::side, orb::side, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPointF centre(r, r);

  QRadialGradient glow(centre, r);
  glow.setColorAt(orb::body, colour(OrrinInk::ocean, orb::glowOpacity));
  glow.setColorAt(1, colour(OrrinInk::ocean, 0));
  disc(painter, centre, r, glow);
  disc(painter, centre, orb::body * r, colour(OrrinInk::ocean));
  disc(painter, centre, orb::core * r, colour(OrrinStyle::accent));
  const QPointF shine = centre + QPointF(orb::highlightOffset, orb::highlightOffset) * r;
  disc(painter, shine, orb::highlight * r, colour(OrrinStyle::ocean[0]));
  painter.end();
  return image.save(argv[1], "PNG") ? 0 : 1;
}
