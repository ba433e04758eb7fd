// The model of the iPhone viewer's side panel and its answer delivery.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/observable.hpp"

namespace valtric::phone::viewer {

// The state behind the side panel of the iPhone viewer: what the panel shows, what its text boxes
// hold and the delivery of a typed answer to the phone app. Changed on the main thread only; every
// change tells the observers, which redraw.
class ViewerModel : public base::Observable, public std::enable_shared_from_this<ViewerModel> {
 public:
  // Seconds a notice stays unless another replaces it.
  static constexpr double noticeSeconds = 4.0;
  // Seconds an answer waits for its receipt before it counts as unconfirmed.
  static constexpr double receiptSeconds = 5.0;
  // The longest answer, in UTF-8 bytes after trimming.
  static constexpr std::size_t answerBytes = 4096;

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
  // The delivery state of the last answer, or why it was not sent.
  const std::string& replyState() const { return replyState_; }
  // An answer was sent and its receipt is awaited.
  bool waiting() const { return waiting_; }

  void setStatus(std::string text) { change(status_, std::move(text)); }
  void setCounter(std::string text) { change(counter_, std::move(text)); }
  void setInput(std::string text) { change(input_, std::move(text)); }
  void setMessage(std::string text) { change(message_, std::move(text)); }
  void setEnabled(bool on) { change(enabled_, on); }
  void setReplyState(std::string text) { change(replyState_, std::move(text)); }
  void setWaiting(bool on) { change(waiting_, on); }
  void setError(std::string text) { change(error_, std::move(text)); }
  // The phone app accepts answers.
  bool canReply() const { return canReply_; }
  void setCanReply(bool on) { change(canReply_, on); }
  // The microphone level, 0 to 1.
  double level() const { return level_; }
  void setLevel(double value) { change(level_, value); }

  // Shows `text` as the notice and clears it after `noticeSeconds` unless another replaced it.
  void notify(const std::string& text);
  // How an answer with its identifier reaches the phone app; empty while the app takes none.
  using AnswerSlot = std::function<void(const std::string& answer, const std::string& uuid)>;

  // Sends the trimmed `message` through the answer slot and waits for its receipt.
  void sendAnswer();
  // The receipt of the answer `id` (upper-case UUID text) arrived.
  void acknowledge(const std::string& id);
  // The identifier of the answer whose receipt is awaited.
  const std::optional<std::string>& sending() const { return sending_; }

  // The answer slot of the canvas that shows this model, asked at each send; unset, no answer is sent.
  std::function<AnswerSlot()> answerSlot;

 private:
  std::string status_ = "Connecting\u2026";
  std::string counter_;
  std::string input_;
  std::string message_;
  std::string replyState_;
  bool canReply_ = false;
  bool waiting_ = false;
  bool enabled_ = false;
  std::string error_;
  double level_ = 0;
  std::optional<std::string> sending_;
};

}  // namespace valtric::phone::viewer
