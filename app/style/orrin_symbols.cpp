/*
 * Keeps a table from symbol names to small vector drawings and paints them at whatever size is
 * asked for. drawSymbol does the shared work: it maps the 24-unit grid onto the target box, looks
 * the name up and runs the drawing, or a fallback circle. symbolIcon and SymbolView both go
 * through it, one into a pixmap and the other onto a widget. The drawings are built from the
 * stroke, fill and path helpers and take one colour, so a gap inside a filled shape has to be cut
 * out of its path.
 */
#include "style/orrin_symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>
#include <map>

namespace valtric::style {

namespace {

// Each drawing works on a 24 × 24 grid; the painter is scaled to the box.
using Drawing = std::function<void(QPainter&, const QColor&)>;

// Round caps reach half the width past each end point, so a line of width 2 ending at 20 covers up
// to 21. Leave that room at the grid's edge.
QPen line(const QColor& c, double width = 2) { return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

// Clears the brush as well as setting the pen, because drawPath would otherwise fill the shape
// with the brush left by an earlier fill().
void stroke(QPainter& p, const QColor& c, const QPainterPath& path, double width = 2) {
  p.setPen(line(c, width));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// The pen is switched off so that one left by stroke() does not thicken the shape.
void fill(QPainter& p, const QColor& c, const QPainterPath& path) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPath(path);
}

QPainterPath rounded(double x, double y, double w, double h, double r) {
  QPainterPath path;
  path.addRoundedRect(QRectF(x, y, w, h), r, r);
  return path;
}

QPainterPath circle(double cx, double cy, double r) {
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

// Needs at least one point, since the first is read unconditionally. The path stays open: call
// closeSubpath() before stroking a shape whose last point is not its first.
QPainterPath polyline(std::initializer_list<QPointF> points) {
  QPainterPath path;
  auto it = points.begin();
  path.moveTo(*it);
  for (++it; it != points.end(); ++it) path.lineTo(*it);
  return path;
}

void phone(QPainter& p, const QColor& c) {
  stroke(p, c, rounded(6.5, 2, 11, 20, 2.6));
  fill(p, c, rounded(10, 4, 4, 1.4, 0.7));
}

void wave(QPainter& p, const QColor& c, double scale = 1, QPointF centre = {12, 12}) {
  const double heights[] = {4, 10, 16, 8, 12, 5};
  for (int i = 0; i < 6; ++i) {
    // Spaces six bars evenly about the centre: at scale 1 the offsets run from -2.5 × 3.2 = -8 to
    // 8, so x goes from 4 to 20. Spacing, height and pen width all shrink with `scale`.
    const double x = centre.x() + (i - 2.5) * 3.2 * scale, h = heights[i] * scale;
    stroke(p, c, polyline({{x, centre.y() - h / 2}, {x, centre.y() + h / 2}}), 1.9 * scale);
  }
}

void qr(QPainter& p, const QColor& c) {
  for (QPointF at : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
    stroke(p, c, rounded(at.x(), at.y(), 7, 7, 1.2), 1.8);
    // An inset of 2.5 with a side of 2 centres the dot in the 7-unit frame: 2.5 + 1 = 3.5.
    fill(p, c, rounded(at.x() + 2.5, at.y() + 2.5, 2, 2, 0.4));
  }
  for (QPointF at : {QPointF(15, 15), QPointF(19, 15), QPointF(15, 19), QPointF(19, 19), QPointF(17, 17)}) {
    fill(p, c, rounded(at.x(), at.y(), 2.2, 2.2, 0.3));
  }
}

// The table is built on the first call and shared afterwards. Its keys are views of string
// literals, which live as long as the program; a key viewing a temporary string would dangle. A
// new entry here is enough for both knownSymbol and drawSymbol.
const std::map<std::string_view, Drawing>& drawings() {
  static const std::map<std::string_view, Drawing> all = {
      {"house",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{3, 11.5}, {12, 4}, {21, 11.5}}));
         // The walls start at y 10, where the roof line passes x 6 at y 9, so the two strokes
         // overlap without a gap.
         stroke(p, c, polyline({{6, 10}, {6, 20}, {18, 20}, {18, 10}}));
         stroke(p, c, polyline({{10, 20}, {10, 14}, {14, 14}, {14, 20}}));
       }},
      {"rectangle.on.rectangle",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, rounded(7, 8, 14, 11, 2));
         // Traces just the part of the back rectangle that the front one leaves visible. The front
         // is an outline with no fill, so a full rectangle would show through it.
         stroke(p, c, polyline({{4, 15}, {3, 15}, {3, 5}, {17, 5}, {17, 6}}));
       }},
      {"square.grid.2x2",
       [](QPainter& p, const QColor& c) {
         for (double x : {4.0, 13.0})
           for (double y : {4.0, 13.0}) stroke(p, c, rounded(x, y, 7, 7, 1.8));
       }},
      {"chevron.down",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{6, 9}, {12, 15}, {18, 9}}), 2.4);
       }},
      {"chevron.left",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{15, 5}, {8, 12}, {15, 19}}), 2.4);
       }},
      {"magnifyingglass",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, circle(10, 10, 6));
         // The rim's lower right point is 10 + 6 × 0.707 = 14.24 on both axes, so a handle
         // starting at 14.5 joins it.
         stroke(p, c, polyline({{14.5, 14.5}, {20, 20}}), 2.6);
       }},
      {"arrow.up",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{12, 20}, {12, 4}}));
         stroke(p, c, polyline({{6, 10}, {12, 4}, {18, 10}}));
       }},
      {"arrow.down",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{12, 4}, {12, 20}}));
         stroke(p, c, polyline({{6, 14}, {12, 20}, {18, 14}}));
       }},
      {"return",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{19, 5}, {19, 14}, {5, 14}}));
         stroke(p, c, polyline({{9, 10}, {5, 14}, {9, 18}}));
       }},
      {"delete.left",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{8, 5}, {21, 5}, {21, 19}, {8, 19}, {2, 12}, {8, 5}}));
         stroke(p, c, polyline({{11, 9}, {17, 15}}));
         stroke(p, c, polyline({{17, 9}, {11, 15}}));
       }},
      {"paperplane.fill",
       [](QPainter& p, const QColor& c) {
         QPainterPath plane = polyline({{2, 11}, {22, 3}, {15, 21}, {11, 13}, {2, 11}});
         plane.closeSubpath();
         fill(p, c, plane);
       }},
      {"stop.fill", [](QPainter& p, const QColor& c) { fill(p, c, rounded(5, 5, 14, 14, 2.5)); }},
      {"xmark",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{6, 6}, {18, 18}}), 2.4);
         stroke(p, c, polyline({{18, 6}, {6, 18}}), 2.4);
       }},
      {"book",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{12, 6}, {12, 20}}));
         stroke(
             p, c,
             polyline(
                 {{12, 6}, {7, 4}, {3, 5}, {3, 19}, {7, 18}, {12, 20}, {17, 18}, {21, 19}, {21, 5}, {17, 4}, {12, 6}}));
       }},
      {"iphone", phone},
      {"iphone.gen3", phone},
      {"waveform", [](QPainter& p, const QColor& c) { wave(p, c); }},
      {"waveform.circle",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, circle(12, 12, 10));
         // At 0.55 the bars span x 7.6 to 16.4 and the tallest is 8.8 high, which fits inside the
         // ring.
         wave(p, c, 0.55);
       }},
      {"cursorarrow.click.2",
       [](QPainter& p, const QColor& c) {
         QPainterPath arrow = polyline({{9, 8}, {9, 22}, {12.5, 18.5}, {15, 23}, {17, 22}, {14.5, 17.5}, {19, 17}});
         // Adds the edge from (19, 17) back to the tip; a stroked path does not close itself.
         arrow.closeSubpath();
         stroke(p, c, arrow, 1.7);
         stroke(p, c, polyline({{9, 1.5}, {9, 4}}), 1.7);
         stroke(p, c, polyline({{3, 7}, {5, 7}}), 1.7);
         stroke(p, c, polyline({{4, 2.5}, {6, 4.5}}), 1.7);
         stroke(p, c, polyline({{14, 2.5}, {12, 4.5}}), 1.7);
       }},
      {"checkmark.circle.fill",
       [](QPainter& p, const QColor& c) {
         QPainterPath disc = circle(12, 12, 10.5);
         QPainterPathStroker stroker(line(c, 2.6));
         // Turns the tick into an area and subtracts it from the disc, so the background shows
         // through the hole whatever colour it has.
         fill(p, c, disc.subtracted(stroker.createStroke(polyline({{7, 12.5}, {10.5, 16}, {17, 8.5}}))));
       }},
      {"info.circle",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, circle(12, 12, 10));
         stroke(p, c, polyline({{12, 11}, {12, 17}}));
         fill(p, c, circle(12, 7.3, 1.3));
       }},
      {"bell",
       [](QPainter& p, const QColor& c) {
         QPainterPath bell;
         bell.moveTo(4, 18);
         bell.cubicTo(6, 16, 6, 14, 6, 11);
         // Control points at y 4 lift the crown only to 5.75, the curve's midpoint: (11 + 3 × 4 +
         // 3 × 4 + 11) / 8.
         bell.cubicTo(6, 4, 18, 4, 18, 11);
         bell.cubicTo(18, 14, 18, 16, 20, 18);
         bell.closeSubpath();
         stroke(p, c, bell);
         stroke(p, c, polyline({{10, 21}, {14, 21}}));
       }},
      {"qrcode", qr},
      {"qrcode.viewfinder",
       [](QPainter& p, const QColor& c) {
         p.save();
         // Shrinks the code about the grid's centre: x 3 moves to 12 - 9 × 0.6 = 6.6. The restore
         // below brings back full scale for the corner brackets.
         p.translate(12, 12);
         p.scale(0.6, 0.6);
         p.translate(-12, -12);
         qr(p, c);
         p.restore();
         for (auto corner : {polyline({{2, 7}, {2, 2}, {7, 2}}), polyline({{17, 2}, {22, 2}, {22, 7}}),
                             polyline({{22, 17}, {22, 22}, {17, 22}}), polyline({{7, 22}, {2, 22}, {2, 17}})})
           stroke(p, c, corner);
       }},
      {"lock",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, rounded(5, 11, 14, 10, 2));
         QPainterPath shackle;
         shackle.moveTo(8, 11);
         // Qt measures angles counter-clockwise from three o'clock, so a sweep of -180 from the
         // left goes over the top. arcTo first adds the straight side from (8, 11) up to the arc's
         // start at (8, 7.5).
         shackle.arcTo(QRectF(8, 3, 8, 9), 180, -180);
         stroke(p, c, shackle);
       }},
      {"wifi",
       [](QPainter& p, const QColor& c) {
         for (double r : {4.5, 9.0, 13.5}) {
           QPainterPath arc;
           // Moves to the arc's start first; without it arcTo would draw a line there from the
           // path's origin. The arcs share the centre (12, 19) and cover the top quarter, 45 to
           // 135 degrees.
           arc.arcMoveTo(QRectF(12 - r, 19 - r, 2 * r, 2 * r), 45);
           arc.arcTo(QRectF(12 - r, 19 - r, 2 * r, 2 * r), 45, 90);
           stroke(p, c, arc);
         }
         fill(p, c, circle(12, 19, 1.6));
       }},
      {"globe",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, circle(12, 12, 10), 1.8);
         QPainterPath meridian;
         meridian.addEllipse(QRectF(7.5, 2, 9, 20));
         stroke(p, c, meridian, 1.6);
         stroke(p, c, polyline({{2, 12}, {22, 12}}), 1.6);
         // At 5 units from the centre the ring is √(100 - 25) = 8.66 wide to each side, so a line
         // from 4 to 20 with round caps just meets it.
         stroke(p, c, polyline({{4, 7}, {20, 7}}), 1.4);
         stroke(p, c, polyline({{4, 17}, {20, 17}}), 1.4);
       }},
      {"laptopcomputer",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, rounded(4, 5, 16, 11, 1.6));
         stroke(p, c, polyline({{1.5, 19}, {22.5, 19}}), 2.2);
       }},
      {"hammer",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, polyline({{11, 11}, {20, 20}}), 2.6);
         QPainterPath head = polyline({{4, 8}, {10, 2}, {16, 6}, {14, 8}, {12, 7}, {8, 12}, {4, 8}});
         head.closeSubpath();
         fill(p, c, head);
       }},
      {"mic",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, rounded(8.5, 2, 7, 12, 3.5));
         QPainterPath cup;
         cup.moveTo(5, 11);
         // The positive sweep runs under the microphone, from (5, 11) through (12, 17), where the
         // stem begins, to (19, 11).
         cup.arcTo(QRectF(5, 5, 14, 12), 180, 180);
         stroke(p, c, cup);
         stroke(p, c, polyline({{12, 17}, {12, 21}}));
       }},
      {"button.programmable",
       [](QPainter& p, const QColor& c) {
         stroke(p, c, circle(12, 12, 9.5));
         fill(p, c, circle(12, 12, 5));
       }},
  };
  return all;
}

}  // namespace

// The match is exact and case-sensitive, in the same table drawSymbol uses, so true means the
// fallback circle is not drawn.
bool knownSymbol(std::string_view name) { return drawings().contains(name); }

// Saves and restores the painter, so the caller's transform, pen, brush and hints survive. The
// caller's opacity still applies to the symbol.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Fits a centred square into the box without stretching: a 40 × 24 box gives side 24, starting 8
  // from the left.
  const double side = std::min(box.width(), box.height());
  painter.translate(box.center().x() - side / 2, box.center().y() - side / 2);
  painter.scale(side / 24, side / 24);
  const auto& all = drawings();
  if (auto it = all.find(name); it != all.end()) {
    it->second(painter, colour);
  } else {
    stroke(painter, colour, circle(12, 12, 6));
  }
  painter.restore();
}

QIcon symbolIcon(std::string_view name, int size, const QColor& colour) {
  QPixmap pixmap(size, size);
  // A new pixmap's contents are undefined, so it is cleared before drawing.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  // Leaves a margin of a sixteenth on each side: a 16-pixel icon draws its symbol in 14 pixels.
  const double inset = size / 16.0;
  drawSymbol(painter, name, QRectF(inset, inset, size - 2 * inset, size - 2 * inset), colour);
  return QIcon(pixmap);
}

SymbolView::SymbolView(std::string name, int size, QColor colour, QWidget* parent)
    : QWidget(parent), name_(std::move(name)), colour_(colour) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

void SymbolView::setColour(QColor colour) {
  // Setting the same colour again schedules no repaint.
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void SymbolView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawSymbol(painter, name_, QRectF(rect()), colour_);
}

}  // namespace valtric::style
