// Small pieces the companion's windows share: rounded plates, pictures and link buttons.
#pragma once

#include <QImage>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "platform/image.hpp"
#include "style/orrin_palette.hpp"

namespace valtric::style {

// A rounded plate behind its children, filled and optionally outlined inside.
class Plate : public QWidget {
 public:
  Plate(Colour fill, double radius, std::optional<Colour> outline = std::nullopt, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Colour fill_;
  double radius_;
  std::optional<Colour> outline_;
};

// A picture drawn without smoothing (QR codes keep their sharp modules), scaled to its size.
class SharpPicture : public QWidget {
 public:
  SharpPicture(QImage image, int side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage image_;
};

// The picture's pixels as a Qt image (shares nothing with it).
QImage toQImage(const platform::Image& image);

// A flat text button in the accent colour that opens a link; `open` says whether anything opened.
class LinkButton : public QPushButton {
 public:
  LinkButton(const QString& text, std::string url, std::function<bool(const std::string&)> open,
             QWidget* parent = nullptr);
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

// A borderless button: a symbol and a title in one colour.
class PlainButton : public QPushButton {
 public:
  PlainButton(const QString& text, std::string symbol, Colour colour, double points, QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string symbol_;
  Colour colour_;
};

}  // namespace valtric::style
