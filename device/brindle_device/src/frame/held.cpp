#include "frame/held.hpp"

#include <atomic>
#include <stdexcept>

#include "frame/stop.hpp"

namespace brindle_device::frame {
namespace {

struct OpenList {
  std::mutex mutex;
  std::vector<std::weak_ptr<Held>> devices;
};

OpenList& open_list() {
  static OpenList list;
  return list;
}

std::atomic<bool>& ending_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

void set_ending() { ending_flag().store(true, std::memory_order_relaxed); }
bool ending() { return ending_flag().load(std::memory_order_relaxed); }

Held::Held(std::unique_ptr<Runtime> runtime, Link link) : runtime_(std::move(runtime)), link_(std::move(link)) {}

Held::~Held() {
  runtime_->shut_down();
  // The Link's objects belong to the runtime's io_context: they go before it, and what closing
  // them posts runs here, now that the worker has ended.
  link_ = Link();
  runtime_->drain();
}

std::unique_lock<std::mutex> Held::lock() {
  if (Runtime::on_a_worker()) throw std::logic_error("the device lock is never taken on the worker");
  return std::unique_lock(mutex_);
}

std::unique_lock<std::mutex> Held::try_lock() {
  if (Runtime::on_a_worker()) throw std::logic_error("the device lock is never taken on the worker");
  return std::unique_lock(mutex_, std::try_to_lock);
}

void register_open(const std::shared_ptr<Held>& held) {
  OpenList& list = open_list();
  std::lock_guard lock(list.mutex);
  std::erase_if(list.devices, [](const std::weak_ptr<Held>& device) { return device.expired(); });
  list.devices.push_back(held);
}

std::vector<std::weak_ptr<Held>> take_open() {
  OpenList& list = open_list();
  std::lock_guard lock(list.mutex);
  return std::exchange(list.devices, {});
}

}  // namespace brindle_device::frame
