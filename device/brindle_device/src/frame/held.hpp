// The shared state of one open device: its runtime, and its Link behind the device lock. A device
// handle and a live screen watch each hold one shared reference to it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "frame/link.hpp"
#include "frame/runtime.hpp"

namespace brindle_device::frame {

class Held {
 public:
  Held(std::unique_ptr<Runtime> runtime, Link link);
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  // The runtime's worker ends first, then the Link goes, then the runtime itself. Never destroyed
  // on the worker: no task of the runtime holds a strong reference.
  ~Held();

  // The device lock: a plain blocking lock. Taking it on a device's worker would deadlock against
  // the operation that holds it, so that is refused (std::logic_error).
  std::unique_lock<std::mutex> lock();
  // Without waiting; false when an operation holds it.
  std::unique_lock<std::mutex> try_lock();

  Runtime& runtime() { return *runtime_; }
  // Only with the lock held.
  Link& link() { return link_; }

 private:
  std::unique_ptr<Runtime> runtime_;
  std::mutex mutex_;
  Link link_;
};

// The registry of opened devices (weak references, pruned when a device is opened).
void register_open(const std::shared_ptr<Held>& held);
// Takes the whole registry out, leaving it empty.
std::vector<std::weak_ptr<Held>> take_open();

}  // namespace brindle_device::frame

// The handle the C interface hands out: a box around one shared reference.
struct BRDevice {
  std::shared_ptr<brindle_device::frame::Held> held;
};
