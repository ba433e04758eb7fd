// Our own symbol set, drawn by name: the button and row images of the companion's windows.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QWidget>

#include <string>
#include <string_view>

class QPainter;

namespace valtric::style {

// Draws the symbol `name` fitted into `box` in `colour`; an unknown name draws a small circle.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& box, const QColor& colour);
// Whether the set has a drawing of its own for `name`.
bool knownSymbol(std::string_view name);
// The symbol as an icon `size` pixels square, for menu items and the status item.
QIcon symbolIcon(std::string_view name, int size, const QColor& colour);

// One symbol as a widget of a fixed size.
class SymbolView : public QWidget {
 public:
  SymbolView(std::string name, int size, QColor colour, QWidget* parent = nullptr);
  void setColour(QColor colour);
  const std::string& name() const { return name_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string name_;
  QColor colour_;
};

}  // namespace valtric::style
