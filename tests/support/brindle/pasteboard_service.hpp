// The phone's pasteboard service for tests: records every request, whole, and answers each (the
// library reads one reply and does not look inside).
#pragma once

#include <mutex>
#include <vector>

#include "tests/support/brindle/phone_service.hpp"

namespace brindle_device::testing {

class PasteboardService {
 public:
  explicit PasteboardService(asio::any_io_executor executor)
      : service_(executor, [this](const PeerMessage& in) { return record(in); }) {}

  PhoneService& phone() { return service_; }

  std::vector<pelorus::xpc::XPCMessage> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::vector<PeerReply> record(const PeerMessage& in) {
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(in.message);
    }
    return {{pelorus::xpc::kReplyStream, pelorus::xpc::testing::reply_message(
                                             pelorus::xpc::XPCDictionary{{"done", pelorus::xpc::XPCObject(true)}})}};
  }

  mutable std::mutex mutex_;
  std::vector<pelorus::xpc::XPCMessage> requests_;
  PhoneService service_;
};

}  // namespace brindle_device::testing
