// The phone's universal HID service for tests: reads each request as the simulated phone does
// (strictly: one that differs ends its connection), records every report sent to it (with the
// service id it was addressed to and the connection it came on) and answers the connected-services
// question with the surfaces it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <functional>
#include <string>
#include <utility>
#include <mutex>
#include <vector>

#include "tests/support/brindle/phone_service.hpp"
#include "tools/phone/input/hid_messages.hpp"
#include "tools/phone/input/input_services.hpp"

namespace brindle_device::testing {

struct SentReport {
  std::size_t connection = 0;  // the connections the service had taken when it came
  std::uint64_t service_id = 0;
  std::vector<std::uint8_t> bytes;
};

using HidSurfaceEntry = tools::phone::input::HidSurfaceEntry;

class UniversalHidService {
 public:
  explicit UniversalHidService(asio::any_io_executor executor)
      : service_(executor, [this](const ClientMessage& in) { return answer(in); }) {}

  PhoneService& phone() { return service_; }

  void set_surfaces(std::vector<HidSurfaceEntry> surfaces) {
    std::lock_guard lock(mutex_);
    surfaces_ = std::move(surfaces);
  }
  std::vector<SentReport> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // The reports once at least `count` have come (or after 5 s, however many came).
  std::vector<SentReport> reports(std::size_t count) const {
    for (int i = 0; i < 1000 && reports().size() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return reports();
  }
  // Runs `then` on the service's executor once the `count`-th report (counted over every
  // connection) has been recorded.
  void on_report(std::size_t count, std::function<void()> then) {
    std::lock_guard lock(mutex_);
    trigger_ = {count, std::move(then)};
  }
  // The phone closes the connection once the `count`-th report has arrived.
  void hang_up_after(std::size_t count) {
    on_report(count, [this] { service_.close_all(); });
  }
  std::size_t lookups() const {
    std::lock_guard lock(mutex_);
    return lookups_;
  }

 private:
  std::vector<ServerReply> answer(const ClientMessage& in) {
    namespace phone = tools::phone::input;
    const phone::HidRequest request = phone::readHidRequest(*in.message.message);
    std::unique_lock lock(mutex_);
    if (std::holds_alternative<phone::ListSurfaces>(request)) {
      ++lookups_;
      return {{pelorus::xpc::kReplyStream, phone::connectedServicesReply(surfaces_)}};
    }
    const auto& send = std::get<phone::SendReport>(request);
    phone::readTouchReport(send.report);
    reports_.push_back({service_.connections(), send.service, send.report});
    if (trigger_.second && reports_.size() == trigger_.first) {
      auto then = std::exchange(trigger_.second, nullptr);
      lock.unlock();
      then();
    }
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<HidSurfaceEntry> surfaces_;
  std::vector<SentReport> reports_;
  std::size_t lookups_ = 0;
  std::pair<std::size_t, std::function<void()>> trigger_;
  PhoneService service_;
};

}  // namespace brindle_device::testing
