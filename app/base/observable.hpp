// Observers of a main-thread model: each change tells every observer, which redraws.
#pragma once

#include <functional>
#include <map>
#include <vector>

namespace valtric::base {

// The observer list of one model. Used on the main thread only.
class Observable {
 public:
  using Observer = std::function<void()>;
  using ObserverId = int;

  ObserverId observe(Observer observer) {
    observers_[next_] = std::move(observer);
    return next_++;
  }
  void unobserve(ObserverId id) { observers_.erase(id); }

 protected:
  // Tells every observer; an observer may add or remove observers while it runs.
  void changed() {
    std::vector<Observer> now;
    for (auto& [id, observer] : observers_) now.push_back(observer);
    for (auto& observer : now) observer();
  }

  // Stores `value` and tells the observers when it differs.
  template <typename T>
  void change(T& field, T value) {
    if (field == value) return;
    field = std::move(value);
    changed();
  }

 private:
  std::map<ObserverId, Observer> observers_;
  ObserverId next_ = 1;
};

}  // namespace valtric::base
