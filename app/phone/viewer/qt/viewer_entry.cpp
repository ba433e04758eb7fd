/*
 * Keeps a line edit and a model text in step without echoing the model's own updates back to it.
 * Typing reaches `changed` through textEdited, Accessibility writes reach it through
 * accessibilityWrite, and show sets the field silently, since setText does not emit textEdited.
 * ViewerEntry paints the plate behind the transparent field and passes Return on to `submit`.
 */
#include "phone/viewer/qt/viewer_entry.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "style/orrin_style.hpp"

namespace valtric::phone::viewer::qt {

namespace {

constexpr double fieldPoints = 15;
constexpr int innerMargin = 11;
constexpr double cornerRadius = 9;
constexpr double plateOpacity = 0.23;
constexpr double outlineOpacity = 0.16;

// The field as Accessibility sees it: an editable text whose value other programs may set.
class FieldAccessible : public QAccessibleWidget {
 public:
  explicit FieldAccessible(ViewerTextField* field) : QAccessibleWidget(field, QAccessible::EditableText) {}
  ViewerTextField* field() const { return static_cast<ViewerTextField*>(widget()); }
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return field()->text();
    if (t == QAccessible::Name) return field()->accessibleName();
    return QAccessibleWidget::text(t);
  }
  void setText(QAccessible::Text t, const QString& value) override {
    if (t == QAccessible::Value) field()->accessibilityWrite(value);
  }
};

QAccessibleInterface* fieldFactory(const QString&, QObject* object) {
  // Returning nullptr for other objects lets Qt go on to its remaining factories.
  if (auto* field = dynamic_cast<ViewerTextField*>(object)) return new FieldAccessible(field);
  return nullptr;
}

}  // namespace

ViewerTextField::ViewerTextField(const QString& hint, QWidget* parent) : QLineEdit(parent) {
  // A function-local static is initialised once, so the factory is installed with the first field
  // and not again for later ones.
  static const bool installed = [] {
    QAccessible::installFactory(fieldFactory);
    return true;
  }();
  (void)installed;
  setFrame(false);
  setPlaceholderText(hint);
  setAccessibleName(hint);
  setFont(style::systemFont(fieldPoints));
  setAttribute(Qt::WA_MacShowFocusRect, false);
  setStyleSheet("QLineEdit { background: transparent; border: none; color: white; }");
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (changed) changed(text.toStdString());
  });
}

void ViewerTextField::accessibilityWrite(const QString& value) {
  if (!isEnabled()) return;
  setText(value);
  // setText emits textChanged but not textEdited, so the callback has to be called by hand here.
  if (changed) changed(value.toStdString());
}

ViewerEntry::ViewerEntry(const QString& hint, int height, QWidget* parent)
    : QWidget(parent), field_(new ViewerTextField(hint, this)) {
  setFixedHeight(height);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(innerMargin, 0, innerMargin, 0);
  layout->addWidget(field_);
  connect(field_, &QLineEdit::returnPressed, this, [this] {
    if (submit) submit();
  });
}

void ViewerEntry::show(const std::string& value) {
  const QString text = QString::fromStdString(value);
  // Setting equal text would still move the cursor to the end, which would disturb typing when the
  // model reports the same text back.
  if (field_->text() != text) field_->setText(text);
}

void ViewerEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath plate;
  // A 1-wide pen is centred on its path, so the inset keeps the outline inside: at a width of 100
  // the path runs from 0.5 to 99.5 and the stroke from 0 to 100.
  plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
  painter.fillPath(plate, QColor::fromRgbF(0, 0, 0, float(plateOpacity)));
  painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(outlineOpacity)), 1));
  painter.drawPath(plate);
}

}  // namespace valtric::phone::viewer::qt
