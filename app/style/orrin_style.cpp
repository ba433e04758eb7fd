/*
 * Turns the toolkit-free palette into Qt colours, fonts and gradients, and paints the shared
 * button, mark and orb widgets with them. The orb takes its picture from a process-wide cache and
 * falls back to the mark's drawing routine when that picture could not be loaded. Creating the
 * first orb also registers the factory through which Accessibility reads an orb's current level
 * and live state.
 */
#include "style/orrin_style.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <map>

#include "style/orb/orb_layout.hpp"
#include "style/orrin_symbols.hpp"

namespace valtric::style {

namespace {

// The button's lengths are used by both its size hint and its painting, so the width asked for
// matches the width drawn.
constexpr double labelPoints = 14;
constexpr double symbolPoints = 15;
constexpr double innerMargin = 10;
constexpr double symbolGap = 6;
constexpr Colour primaryLabel = {0, 0, 0};
constexpr double stopFill = 0.095;
constexpr double plainFill = 0.074;
constexpr double outline = 0.08;

// Spreads the stops evenly over 0 to 1: three stops land at 0, 0.5 and 1. A single stop is placed
// at 0, which avoids dividing by N - 1 = 0.
template <std::size_t N>
QLinearGradient gradient(const Stops<N>& stops, QPointF from, QPointF to) {
  QLinearGradient g(from, to);
  for (std::size_t i = 0; i < N; ++i) g.setColorAt(N == 1 ? 0 : double(i) / (N - 1), qcolour(stops[i]));
  return g;
}

// The orb's one Accessibility element: "Microphone level" and its percent, hidden while not live.
class OrbAccessible : public QAccessibleWidget {
 public:
  explicit OrbAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Indicator) {}
  // Name and value are worked out at each query, so a reader gets the orb's level at that moment.
  // The cast relies on orbFactory creating this interface for a VoiceOrb only.
  QString text(QAccessible::Text t) const override {
    auto* orb = static_cast<VoiceOrb*>(widget());
    if (t == QAccessible::Name) return QString::fromUtf8(orb::accessibleName.data(), orb::accessibleName.size());
    if (t == QAccessible::Value) return QString::fromStdString(VoiceOrb::levelText(orb->level()));
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    auto s = QAccessibleWidget::state();
    if (!static_cast<VoiceOrb*>(widget())->live()) s.invisible = true;
    return s;
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
};

// Returning null for other objects leaves them to Qt's remaining factories and its default
// interfaces.
QAccessibleInterface* orbFactory(const QString&, QObject* object) {
  if (auto* orb = dynamic_cast<VoiceOrb*>(object)) return new OrbAccessible(orb);
  return nullptr;
}

// Each picture read once, on the main thread like every widget.
const QImage* loadedPicture(const QString& name) {
  // Map nodes do not move when others are added, so the returned pointers stay valid as long as no
  // entry is erased. A picture that fails to load is kept as a null image and is not tried again.
  static std::map<QString, QImage> loaded;
  auto [at, fresh] = loaded.try_emplace(name);
  if (fresh) at->second = QImage(name);
  return &at->second;
}

}  // namespace

QColor qcolour(const Colour& c) {
  return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

// The size is set in whole pixels, rounded to the nearest: 14.5 gives 15. Tracking is absolute
// spacing added between letters, and zero leaves the font's own spacing.
QFont systemFont(double points, QFont::Weight weight, double tracking) {
  QFont font;
  font.setPixelSize(int(std::lround(points)));
  font.setWeight(weight);
  if (tracking != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
  return font;
}

QLabel* styledLabel(const QString& text, double points, QFont::Weight weight, const Colour& colour, QWidget* parent,
                    bool wrap) {
  auto* label = new QLabel(text, parent);
  label->setFont(systemFont(points, weight));
  // Starts from the label's own palette so that only the text colour changes.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, qcolour(colour));
  label->setPalette(palette);
  label->setWordWrap(wrap);
  return label;
}

void darkLook(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, qcolour(OrrinStyle::base));
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  palette.setColor(QPalette::ButtonText, Qt::white);
  palette.setColor(QPalette::Highlight, qcolour(OrrinStyle::accent));
  palette.setColor(QPalette::Link, qcolour(OrrinStyle::accent));
  palette.setColor(QPalette::PlaceholderText, qcolour(OrrinStyle::mid));
  widget->setPalette(palette);
  // Without this a child widget would not paint the Window colour set above.
  widget->setAutoFillBackground(true);
}

OrrinButton::OrrinButton(const QString& text, std::string symbol, bool primary, bool stop, double height,
                         QWidget* parent)
    : QPushButton(text, parent), symbol_(std::move(symbol)), primary_(primary), stop_(stop), height_(height) {
  setFont(systemFont(labelPoints, QFont::DemiBold));
  setMinimumHeight(int(height_));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(int(height_));
  setCursor(Qt::PointingHandCursor);
}

// Primary wins over stop when both are set, the same precedence the plate's fill uses in
// paintEvent.
QColor OrrinButton::labelColour() const {
  if (primary_) return qcolour(primaryLabel);
  if (stop_) return qcolour(OrrinStyle::accent);
  return Qt::white;
}

// Adds both margins, the text and, if there is a symbol, its square; the gap counts only when
// symbol and text are both present. With text 40 wide and a symbol that is 20 + 40 + 15 + 6 = 81;
// the symbol alone needs 35.
QSize OrrinButton::sizeHint() const {
  const QFontMetrics metrics(font());
  double width = 2 * innerMargin + metrics.horizontalAdvance(text());
  if (!symbol_.empty()) width += symbolPoints + (text().isEmpty() ? 0 : symbolGap);
  return QSize(int(std::ceil(width)), int(height_));
}

// Keeps layouts from squeezing the button below its content, while the Expanding policy still lets
// it grow wider.
QSize OrrinButton::minimumSizeHint() const { return sizeHint(); }

void OrrinButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Applies to everything drawn below, label included; disabled takes precedence over pressed.
  painter.setOpacity(!isEnabled() ? disabledOpacity : isDown() ? pressedOpacity : 1.0);
  // The half-pixel inset centres the one-pixel outline within the widget's edge pixels, so it is
  // neither cut off nor smeared over two rows.
  const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(plate, cornerRadius, cornerRadius);
  if (primary_) {
    painter.fillPath(shape, gradient(OrrinStyle::ocean, plate.topLeft(), plate.bottomRight()));
  } else {
    painter.fillPath(shape, stop_ ? qcolour(Colour{OrrinStyle::accent.red, OrrinStyle::accent.green,
                                                   OrrinStyle::accent.blue, stopFill})
                                  : qcolour(white(plainFill)));
  }
  painter.setPen(QPen(qcolour(white(outline)), 1));
  painter.drawPath(shape);

  const QColor ink = labelColour();
  const QFontMetrics metrics(font());
  const double textWidth = metrics.horizontalAdvance(text());
  const double symbolWidth = symbol_.empty() ? 0 : symbolPoints + (text().isEmpty() ? 0 : symbolGap);
  // Centres symbol and text as one group. In a button 120 wide with text 40 and symbol plus gap
  // 21, the symbol starts at 29.5 and the text at 50.5.
  double x = (width() - textWidth - symbolWidth) / 2;
  if (!symbol_.empty()) {
    drawSymbol(painter, symbol_, QRectF(x, (height() - symbolPoints) / 2, symbolPoints, symbolPoints), ink);
    x += symbolWidth;
  }
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// The side of the square is the body's diagonal, so the body fits inside it at any tilt about the
// centre.
OrrinMark::OrrinMark(double height, QWidget* parent) : QWidget(parent), height_(height) {
  const double s = height / designHeight;
  // The tilted drawing needs room beyond its 478·s × height frame.
  const double diagonal = std::hypot(designWidth * s, height);
  setFixedSize(int(std::ceil(diagonal)), int(std::ceil(diagonal)));
  setAttribute(Qt::WA_TranslucentBackground);
  setAccessibleName(QString());
}

void OrrinMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter, QRectF(rect()).center(), height_);
}

// Draws in coordinates whose origin is the mark's centre, y downwards, with every design length
// multiplied by `s`. Both OrrinMark and VoiceOrb paint through it, so save and restore must stay
// paired to give the caller its transform and render hints back.
void OrrinMark::draw(QPainter& painter, QPointF centre, double height) {
  const double s = height / designHeight;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(centre);
  // Positive angles turn clockwise in Qt; everything drawn after this tilts together.
  painter.rotate(12);
  const QRectF body(-designWidth * s / 2, -height / 2, designWidth * s, height);
  QPainterPath bodyPath;
  bodyPath.addRoundedRect(body, 125 * s, 125 * s);
  painter.fillPath(bodyPath, gradient(OrrinInk::metal, body.topLeft(), body.bottomRight()));
  const QRectF screen = body.adjusted(46 * s, 46 * s, -46 * s, -46 * s);
  QPainterPath screenPath;
  screenPath.addRoundedRect(screen, 82 * s, 82 * s);
  painter.fillPath(screenPath, gradient(Stops<2>{grey(0.17), grey(0)}, screen.topLeft(),
                                        QPointF(screen.center().x(), screen.bottom())));
  // A pill near the top edge: its corner radius of 16 is half its height of 32, so both ends are
  // round.
  QPainterPath island;
  island.addRoundedRect(QRectF(-60 * s, -271 * s - 16 * s, 120 * s, 32 * s), 16 * s, 16 * s);
  painter.fillPath(island, Qt::white);

  struct Bar {
    double x, height, lift;
  };
  // Offsets from the centre, heights and upward lifts of the three bars. With the common shift
  // `down`, the middle bar spans -187 + 42 = -145 to 229 and the outer ones -87 - 18 + 42 = -63 to
  // 111, in design units.
  const Bar bars[] = {{-117 * s, 174 * s, 18 * s}, {0, 374 * s, 0}, {117 * s, 174 * s, 18 * s}};
  const double down = 42 * s;
  // Two passes, all halos before any capsule. Halos reach 48 units out while neighbouring bars are
  // only 117 - 70 = 47 apart, so a single pass would tint a bar already drawn.
  for (int glow = 1; glow >= 0; --glow) {
    for (const Bar& bar : bars) {
      const QRectF r(bar.x - 35 * s, -bar.height / 2 - bar.lift + down, 70 * s, bar.height);
      QPainterPath capsule;
      if (glow) {
        // The glow: widening soft halos of the ocean ink at 54 % opacity.
        for (int ring = 4; ring >= 1; --ring) {
          // The rings grow by 48, 36, 24 and 12 units, largest first. Each adds alpha 0.135, so
          // one bar's glow builds from 0.135 at its rim to about 0.44 beside the capsule, where
          // all four overlap.
          const double grow = 48 * s * ring / 4;
          QPainterPath halo;
          halo.addRoundedRect(r.adjusted(-grow, -grow, grow, grow), 35 * s + grow, 35 * s + grow);
          QColor ink = qcolour(OrrinInk::ocean);
          ink.setAlphaF(0.54f / 4);
          painter.fillPath(halo, ink);
        }
        continue;
      }
      capsule.addRoundedRect(r, 35 * s, 35 * s);
      painter.fillPath(capsule, gradient(OrrinInk::signal, r.topLeft(), r.bottomRight()));
    }
  }
  painter.restore();
}

QString VoiceOrb::appPicture() {
  return QString(":/") + QString::fromUtf8(orb::pictureName.data(), orb::pictureName.size());
}

// The picture pointer is borrowed from the cache, so orbs with the same name share one image. Of
// the state flags only `live` is kept.
VoiceOrb::VoiceOrb(double level, bool live, bool /*paused*/, bool /*interrupted*/, QWidget* parent,
                   const QString& picture)
    : QWidget(parent), level_(level), live_(live), picture_(loadedPicture(picture)) {
  // A static initialiser, so the factory is installed once however many orbs are made.
  static const bool installed = [] {
    QAccessible::installFactory(orbFactory);
    return true;
  }();
  (void)installed;
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName("VoiceOrb");
}

// Cuts the fraction off instead of rounding: 0.426 gives "42 percent". The level is not clamped,
// so 1.5 would read "150 percent".
std::string VoiceOrb::levelText(double level) {
  return std::to_string(static_cast<long>(std::trunc(level * 100))) + std::string(orb::percentSuffix);
}

void VoiceOrb::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const double side = std::min(width(), height());
  // The largest centred square: a 200 by 120 widget gives side 120 at x 40, y 0. The picture is
  // scaled to fill it.
  const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
  if (!picture_->isNull()) {
    painter.drawImage(square, *picture_);
  } else {
    // The mark is drawn at a fixed height here and does not scale with the widget.
    OrrinMark::draw(painter, square.center(), fallbackMarkHeight);
  }
}

}  // namespace valtric::style
