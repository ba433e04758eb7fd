// The viewer's text boxes: single-line fields kept in step with a model text, which other
// programs may fill through Accessibility.
#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <string>

namespace valtric::phone::viewer::qt {

// A native single-line field that hands its whole text to `changed` whenever it changes by typing
// or by an Accessibility value write.
class ViewerTextField : public QLineEdit {
 public:
  explicit ViewerTextField(const QString& hint, QWidget* parent = nullptr);
  std::function<void(const std::string&)> changed;

  // An Accessibility value write: ignored while disabled; otherwise taken like typed text.
  void accessibilityWrite(const QString& value);
};

// One text box: the field inside its rounded plate, bound to one model text.
class ViewerEntry : public QWidget {
 public:
  ViewerEntry(const QString& hint, int height, QWidget* parent = nullptr);
  ViewerTextField* field() const { return field_; }
  // Shows `value` unless the field already shows it.
  void show(const std::string& value);
  std::function<void()> submit;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  ViewerTextField* field_;
};

}  // namespace valtric::phone::viewer::qt
