// The model of the iPhone viewer's side panel.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace valtric::phone {
class PhoneCanvas;
}

namespace valtric::companion {

// The state behind the side panel of the iPhone viewer: what the panel shows and what its text
// boxes hold. Changed on the main thread only; every change tells the observers, which redraw.
class ViewerModel : public std::enable_shared_from_this<ViewerModel> {
 public:
  using Observer = std::function<void()>;
  using ObserverId = int;

  // Seconds a notice stays unless another replaces it.
  static constexpr double noticeSeconds = 4.0;

  ViewerModel() = default;
  ViewerModel(const ViewerModel&) = delete;
  ViewerModel& operator=(const ViewerModel&) = delete;

  const std::string& status() const { return status_; }
  const std::string& counter() const { return counter_; }
  const std::string& input() const { return input_; }
  const std::string& message() const { return message_; }
  bool enabled() const { return enabled_; }
  // The transient notice, shown in place of the counter while not empty.
  const std::string& error() const { return error_; }

  void setStatus(std::string text) { change(status_, std::move(text)); }
  void setCounter(std::string text) { change(counter_, std::move(text)); }
  void setInput(std::string text) { change(input_, std::move(text)); }
  void setMessage(std::string text) { change(message_, std::move(text)); }
  void setEnabled(bool on) { change(enabled_, on); }
  // The phone app accepts answers.
  bool canReply() const { return canReply_; }
  void setCanReply(bool on) { change(canReply_, on); }
  // The microphone level, 0 to 1.
  double level() const { return level_; }
  void setLevel(double value) { change(level_, value); }

  // Shows `text` as the notice and clears it after `noticeSeconds` unless another replaced it.
  void notify(const std::string& text);

  // The canvas that owns this model; its buttons act on it. Never owned here.
  std::weak_ptr<phone::PhoneCanvas> canvas;

  ObserverId observe(Observer observer);
  void unobserve(ObserverId id);

 private:
  template <typename T>
  void change(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    changed();
  }
  void changed();

  std::string status_ = "Connecting\u2026";
  std::string counter_;
  std::string input_;
  std::string message_;
  bool enabled_ = false;
  bool canReply_ = false;
  double level_ = 0;
  std::string error_;
  std::map<ObserverId, Observer> observers_;
  ObserverId next_ = 1;
};

}  // namespace valtric::companion
