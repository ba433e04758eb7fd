// The iPhone viewer's side panel in Qt Widgets.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "phone/viewer/viewer_layout.hpp"
#include "phone/viewer/viewer_model.hpp"

class QLabel;
class QVBoxLayout;

namespace valtric::phone::viewer {
class PhoneCanvas;
}

namespace valtric::style {
class OrrinButton;
}

namespace valtric::phone::viewer::qt {

class ViewerEntry;
class StatusDot;
class LevelMeter;

// The side panel of the iPhone viewer: the phone's status and (in voice) the microphone meter, its
// controls, the text to type, the answer box or the task or a hint, and at its foot the counter or
// a notice and the button that ends the viewer. It shows its model and acts on its canvas;
// it never reaches the phone itself.
class ViewerPanel : public QWidget {
 public:
  ViewerPanel(std::shared_ptr<ViewerModel> model, std::weak_ptr<viewer::PhoneCanvas> canvas, bool voice,
              std::optional<std::string> task, double height, QWidget* parent = nullptr);
  ~ViewerPanel() override;

  const ViewerLayout& layout() const { return layout_; }
  ViewerEntry* typeBox() const { return type_; }
  ViewerEntry* replyBox() const { return reply_; }

 private:
  QWidget* header();
  QWidget* controls(const std::optional<std::string>& task);
  QWidget* answerSection(QWidget* parent, QVBoxLayout* column);
  style::OrrinButton* button(QWidget* parent, const char* text, const char* symbol,
                             void (viewer::PhoneCanvas::*operation)());
  QLabel* caption(const char* text, QWidget* parent);
  void act(void (viewer::PhoneCanvas::*operation)());
  void typeText();
  void refresh();

  std::shared_ptr<ViewerModel> model_;
  std::weak_ptr<viewer::PhoneCanvas> canvas_;
  const bool voice_;
  const ViewerLayout layout_;
  ViewerModel::ObserverId observer_ = 0;
  StatusDot* dot_ = nullptr;
  QLabel* status_ = nullptr;
  LevelMeter* meter_ = nullptr;
  QWidget* controls_ = nullptr;
  ViewerEntry* type_ = nullptr;
  ViewerEntry* reply_ = nullptr;
  style::OrrinButton* send_ = nullptr;
  QLabel* replyState_ = nullptr;
  QWidget* replyControls_ = nullptr;
  QLabel* latestApp_ = nullptr;
  QLabel* foot_ = nullptr;
};

}  // namespace valtric::phone::viewer::qt
