// The phone's Indigo HID service for tests: reads each event as the simulated phone does
// (strictly: one that differs ends its connection) and records it, in order, with the connection
// it came on.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <functional>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/brindle/phone_service.hpp"
#include "tools/phone/input/hid_messages.hpp"

namespace brindle_device::testing {

struct IndigoEvent {
  std::size_t connection = 0;  // the connections the service had taken when it came
  bool keyboard = false;
  std::uint64_t usage_page = 0;  // buttons only
  std::uint64_t usage = 0;
  bool released = false;

  // "key 225 down", "button 12/64 up".
  std::string text() const {
    const std::string what = keyboard ? "key " + std::to_string(usage)
                                      : "button " + std::to_string(usage_page) + "/" + std::to_string(usage);
    return what + (released ? " up" : " down");
  }
};

class IndigoService {
 public:
  explicit IndigoService(asio::any_io_executor executor)
      : service_(executor, [this](const ClientMessage& in) { return record(in); }) {}

  PhoneService& phone() { return service_; }

  std::vector<IndigoEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Runs `then` on the service's executor once the `count`-th event has been recorded.
  void on_event(std::size_t count, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    trigger_ = {count, std::move(then)};
  }
  // The texts of the events, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const IndigoEvent& e : events()) out.push_back(e.text());
    return out;
  }
  // The texts once at least `count` events have come (or after 5 s, however many came).
  std::vector<std::string> texts(std::size_t count) const {
    for (int i = 0; i < 1000 && events().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return texts();
  }

 private:
  std::vector<ServerReply> record(const ClientMessage& in) {
    const tools::phone::input::IndigoEvent read = tools::phone::input::readIndigoEvent(*in.message.message);
    IndigoEvent e{service_.connections(), read.keyboard, read.usagePage, read.usage, read.released};
    std::unique_lock lock(mutex_);
    events_.push_back(e);
    if (trigger_.second && events_.size() == trigger_.first) {
      auto then = std::exchange(trigger_.second, nullptr);
      lock.unlock();
      then();
    }
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<IndigoEvent> events_;
  std::pair<std::size_t, std::function<void()>> trigger_;
  PhoneService service_;
};

}  // namespace brindle_device::testing
