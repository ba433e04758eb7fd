// The thread that carries a call, serving the callbacks its operation hands back from the worker:
// the caller's functions never run on a device's worker.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace brindle_device::frame {

class Caller {
 public:
  // From the worker: runs `job` on the calling thread and waits until it is done. `job` must not
  // throw.
  void run(std::function<void()> job);
  // The operation has ended: serve() returns.
  void finish();
  // On the calling thread: runs the jobs handed to it until finish().
  void serve();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool finished_ = false;
};

}  // namespace brindle_device::frame
