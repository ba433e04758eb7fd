/*
 * Holds the timed parts of the panel's model: a notice that clears itself and an answer that waits
 * for its receipt. Timers keep only a weak pointer, so a pending one does not keep the model
 * alive.
 */
#include "phone/viewer/viewer_model.hpp"

#include "base/fresh_uuid.hpp"
#include "base/run_loop.hpp"
#include "base/unicode_text.hpp"
#include "phone/viewer/viewer_texts.hpp"

namespace valtric::phone::viewer {

void ViewerModel::notify(const std::string& text) {
  change(error_, text);
  std::weak_ptr<ViewerModel> weak = weak_from_this();
  base::mainLoop().addTimer(noticeSeconds, [weak, text] {
    auto model = weak.lock();
    if (model && model->error_ == text) model->change(model->error_, std::string());
  });
}

void ViewerModel::sendAnswer() {
  if (!canReply_ || !enabled_ || waiting_) return;
  const AnswerSlot slot = answerSlot ? answerSlot() : AnswerSlot();
  if (!slot) return;
  const std::string answer(base::trimWhiteSpaceAndNewlines(message_));
  if (answer.empty()) return setReplyState(std::string(ViewerTexts::enterAnswer));
  if (answer.size() > answerBytes) return setReplyState(std::string(ViewerTexts::shortenAnswer));
  const std::string id = base::freshUUID();
  sending_ = id;
  waiting_ = true;
  replyState_ = std::string(ViewerTexts::delivering);
  changed();
  // The waiting state is set before the slot runs, so even a receipt arriving during this call
  // finds its id.
  slot(answer, id);
  std::weak_ptr<ViewerModel> weak = weak_from_this();
  base::mainLoop().addTimer(receiptSeconds, [weak, id] {
    auto model = weak.lock();
    if (!model || model->sending_ != id) return;
    // sending_ stays set, so a late receipt is still accepted.
    model->setWaiting(false);
    model->setReplyState(std::string(ViewerTexts::deliveryUnconfirmed));
  });
}

void ViewerModel::acknowledge(const std::string& id) {
  if (!sending_ || *sending_ != id) return;
  // The id may refer to the string inside sending_, so it must not be read after this reset.
  sending_.reset();
  waiting_ = false;
  message_.clear();
  replyState_ = std::string(ViewerTexts::receivedOnIPhone);
  changed();
}

}  // namespace valtric::phone::viewer
