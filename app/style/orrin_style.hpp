// The companion's look in Qt: palette colours, fonts, the button style, the mark and the orb.
#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPushButton>
#include <QWidget>

#include <string>

#include "style/orrin_palette.hpp"

class QImage;
class QLabel;

namespace valtric::style {

QColor qcolour(const Colour& colour);
// The system font at `points`, in the weight given.
QFont systemFont(double points, QFont::Weight weight = QFont::Normal, double tracking = 0);
// A label in the system font, coloured, wrapping when `wrap`.
QLabel* styledLabel(const QString& text, double points, QFont::Weight weight, const Colour& colour, QWidget* parent,
                    bool wrap = false);
// Gives `widget` the dark look: base behind it, white text, accent as tint.
void darkLook(QWidget* widget);

// A button drawn in the shared button style: a rounded plate, a label with an optional symbol.
class OrrinButton : public QPushButton {
 public:
  static constexpr double defaultHeight = 36;
  static constexpr double cornerRadius = 10;
  static constexpr double disabledOpacity = 0.46;
  static constexpr double pressedOpacity = 0.65;

  OrrinButton(const QString& text, std::string symbol, bool primary = false, bool stop = false,
              double height = defaultHeight, QWidget* parent = nullptr);
  bool primary() const { return primary_; }
  bool stop() const { return stop_; }
  const std::string& symbol() const { return symbol_; }
  // The label colour: black on primary, accent on stop, else white.
  QColor labelColour() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  bool primary_;
  bool stop_;
  double height_;
};

// The brand mark: a tilted phone with three upright bars, scaled from a 730-point drawing.
class OrrinMark : public QWidget {
 public:
  static constexpr double designHeight = 730;
  static constexpr double designWidth = 478;
  explicit OrrinMark(double height, QWidget* parent = nullptr);
  static void draw(QPainter& painter, QPointF centre, double height);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double height_;
};

// The microphone-level orb: the "Orb" picture when the app has one, else the mark.
class VoiceOrb : public QWidget {
 public:
  static constexpr double fallbackMarkHeight = 48;
  // `picture` names the picture to show (the app's ":/Orb" resource unless given); the mark
  // stands in when it is missing or cannot be read.
  VoiceOrb(double level, bool live, bool paused, bool interrupted, QWidget* parent = nullptr,
           const QString& picture = appPicture());
  static QString appPicture();
  // "37 percent" for 0.37: the level's whole percent, rounded toward zero.
  static std::string levelText(double level);
  bool live() const { return live_; }
  double level() const { return level_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  double level_;
  bool live_;
  const QImage* picture_;
};

}  // namespace valtric::style
