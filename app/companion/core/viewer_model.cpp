/*
 * Implements the self-clearing notice and the observer list behind every change of the viewer's
 * panel state.
 */
#include "companion/core/viewer_model.hpp"

#include <vector>

#include "platform/run_loop.hpp"

namespace valtric::companion {

void ViewerModel::notify(const std::string& text) {
  change(error_, text);
  std::weak_ptr<ViewerModel> weak = weak_from_this();
  // The timer is never cancelled. It compares the text when it fires, so it leaves a different,
  // newer notice alone, and the weak pointer lets the model go before then.
  platform::mainLoop().addTimer(noticeSeconds, [weak, text] {
    auto model = weak.lock();
    if (model && model->error_ == text) model->change(model->error_, std::string());
  });
}

ViewerModel::ObserverId ViewerModel::observe(Observer observer) {
  observers_[next_] = std::move(observer);
  return next_++;
}

void ViewerModel::unobserve(ObserverId id) { observers_.erase(id); }

void ViewerModel::changed() {
  // An observer may add or remove observers while it runs.
  std::vector<Observer> now;
  // The functions are copied, so an observer removed during this round is still called once more.
  for (auto& [id, observer] : observers_) now.push_back(observer);
  for (auto& observer : now) observer();
}

}  // namespace valtric::companion
