// The phone's pasteboard service (the simulated phone's own, which reads each set request
// strictly and keeps the text) on a PhoneService of the tests, every request also kept whole.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/brindle/phone_service.hpp"
#include "tools/phone/apps/pasteboard_service.hpp"

namespace brindle_device::testing {

class PasteboardService {
 public:
  explicit PasteboardService(asio::any_io_executor executor)
      // The phone's pasteboard runs under the lock: it logs only while it answers.
      : phone_pasteboard_(std::make_shared<tools::phone::apps::PasteboardService>(
            [this](const std::string& line) { log_.push_back(line); })),
        service_(executor, [this, handler = phone_pasteboard_->handler()](const ClientMessage& in) {
          std::lock_guard lock(mutex_);
          requests_.push_back(in.message);
          return handler(in);
        }) {}

  PhoneService& phone() { return service_; }

  std::vector<pelorus::xpc::XPCMessage> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // What the phone's general pasteboard holds (read once the requests are answered).
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    return phone_pasteboard_->text();
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<pelorus::xpc::XPCMessage> requests_;
  std::vector<std::string> log_;
  std::shared_ptr<tools::phone::apps::PasteboardService> phone_pasteboard_;
  PhoneService service_;
};

}  // namespace brindle_device::testing
