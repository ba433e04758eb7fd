// The phone's universal HID service for tests: records every report sent to it (with the service id
// it was addressed to and the connection it came on) and answers the connected-services question
// with the surfaces it is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>
#include <functional>
#include <string>
#include <utility>
#include <mutex>
#include <vector>

#include "services/hid/hid_clients.hpp"
#include "tests/support/brindle/phone_service.hpp"

namespace brindle_device::testing {

struct SentReport {
  std::size_t connection = 0;  // the connections the service had taken when it came
  std::uint64_t service_id = 0;
  std::vector<std::uint8_t> bytes;
};

struct HidSurfaceEntry {
  std::uint64_t id = 0;
  std::string product;
  std::uint64_t usage_page = 0;
  std::uint64_t usage = 0;
};

class UniversalHidService {
 public:
  explicit UniversalHidService(asio::any_io_executor executor)
      : service_(executor, [this](const PeerMessage& in) { return answer(in); }) {}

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
  std::vector<PeerReply> answer(const PeerMessage& in) {
    using namespace pelorus::xpc;
    const XPCDictionary* request = in.message.message->get<XPCDictionary>();
    const XPCObject* payload = request ? request->find("payload") : nullptr;
    const XPCDictionary* body = payload ? payload->get<XPCDictionary>() : nullptr;
    if (!body) return {};
    std::unique_lock lock(mutex_);
    if (const XPCObject* send = body->find("send")) {
      const XPCDictionary& fields = *send->get<XPCDictionary>();
      reports_.push_back(
          {service_.connections(), *fields.find("_1")->get<std::uint64_t>(), fields.find("_0")->get<XPCData>()->bytes});
      if (trigger_.second && reports_.size() == trigger_.first) {
        auto then = std::exchange(trigger_.second, nullptr);
        lock.unlock();
        then();
      }
      return {};
    }
    if (!body->find("connectedServices")) return {};
    ++lookups_;
    XPCArray list;
    for (const HidSurfaceEntry& s : surfaces_)
      list.emplace_back(XPCDictionary{{"_ServiceID", XPCObject(s.id)},
                                      {"Product", XPCObject(s.product)},
                                      {"PrimaryUsagePage", XPCObject(s.usage_page)},
                                      {"PrimaryUsage", XPCObject(s.usage)}});
    return {{kReplyStream, testing_reply(XPCDictionary{{"connectedServices", XPCObject(std::move(list))}})}};
  }

  static pelorus::xpc::XPCMessage testing_reply(pelorus::xpc::XPCObject object) {
    return pelorus::xpc::testing::reply_message(std::move(object));
  }

  mutable std::mutex mutex_;
  std::vector<HidSurfaceEntry> surfaces_;
  std::vector<SentReport> reports_;
  std::size_t lookups_ = 0;
  std::pair<std::size_t, std::function<void()>> trigger_;
  PhoneService service_;
};

}  // namespace brindle_device::testing
