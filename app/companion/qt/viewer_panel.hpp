// The iPhone viewer's side panel in Qt Widgets.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "companion/core/viewer_model.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace valtric::companion {

// The side panel of the iPhone viewer: the phone's status, its controls, the text to type, the
// task or a hint, and at its foot the counter or a notice and the button that ends the viewer.
// It shows its model and acts on the model's canvas; it never reaches the phone itself.
class ViewerPanel : public QWidget {
 public:
  ViewerPanel(std::shared_ptr<ViewerModel> model, bool voice, std::optional<std::string> task, double height,
              QWidget* parent = nullptr);
  ~ViewerPanel() override;

 private:
  QPushButton* control(const QString& title, void (phone::PhoneCanvas::*operation)());
  void typeText();
  void refresh();

  std::shared_ptr<ViewerModel> model_;
  ViewerModel::ObserverId observer_ = 0;
  QLabel* status_ = nullptr;
  QLabel* foot_ = nullptr;
  QLineEdit* input_ = nullptr;
  QComboBox* apps_ = nullptr;
  QWidget* controls_ = nullptr;
};

}  // namespace valtric::companion
