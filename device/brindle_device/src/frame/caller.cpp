#include "frame/caller.hpp"

namespace brindle_device::frame {

void Caller::run(std::function<void()> job) {
  std::mutex done_mutex;
  std::condition_variable done_wake;
  bool done = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back([&] {
      job();
      std::lock_guard done_lock(done_mutex);
      done = true;
      done_wake.notify_one();
    });
  }
  wake_.notify_one();
  std::unique_lock done_lock(done_mutex);
  done_wake.wait(done_lock, [&] { return done; });
}

void Caller::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  wake_.notify_one();
}

void Caller::serve() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return finished_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace brindle_device::frame
