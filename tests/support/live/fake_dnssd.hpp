// DNS-SD that announces nothing: it keeps what it was asked to announce and
// sends the replies a test chooses.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/dnssd/dnssd.hpp"

namespace valtric::live::testing {

// Registering stores an entry shared between this object's list and the registration handed to the
// caller. The registration later adds its dispatch to that entry and marks it withdrawn when
// destroyed, while the test reads copies or answers the newest one. One mutex guards the list and
// those updates, as the link and the test may be on different threads.
class FakeDnsSd final : public platform::dnssd::DnsSd {
 public:
  struct Entry {
    platform::dnssd::Announcement announcement;
    platform::dnssd::RegisterReply reply;
    platform::dnssd::Dispatch dispatch;
    bool withdrawn = false;
  };

  std::unique_ptr<platform::dnssd::Browser> browser(platform::dnssd::Dispatch) override { return nullptr; }

  platform::dnssd::RegisterResult registerService(const platform::dnssd::Announcement& announcement,
                                                  platform::dnssd::RegisterReply reply) override {
    std::lock_guard guard(lock_);
    auto entry = std::make_shared<Entry>(Entry{announcement, std::move(reply), {}, false});
    entries_.push_back(entry);
    return {platform::dnssd::kNoError, std::make_unique<Held>(entry, lock_)};
  }

  // Sends a reply to the last announcement through its dispatch.
  void answer(std::uint32_t flags, std::int32_t error) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard guard(lock_);
      if (entries_.empty() || !entries_.back()->dispatch) return;
      // Only the pointer is taken under the lock; the dispatch is called after it is released. A
      // dispatch that runs its task inline could lead to ~Held, which locks the same mutex and
      // would deadlock.
      entry = entries_.back();
    }
    entry->dispatch([entry, flags, error] {
      if (!entry->withdrawn) entry->reply(flags, error);
    });
  }

  // Gives copies, so a snapshot taken before a withdrawal goes on showing `withdrawn` as false.
  std::vector<Entry> entries() const {
    std::lock_guard guard(lock_);
    std::vector<Entry> out;
    for (auto& entry : entries_) out.push_back(*entry);
    return out;
  }

 private:
  class Held final : public platform::dnssd::Registration {
   public:
    Held(std::shared_ptr<Entry> entry, std::mutex& lock) : entry_(std::move(entry)), lock_(lock) {}
    ~Held() override {
      std::lock_guard guard(lock_);
      entry_->withdrawn = true;
    }
    std::int32_t monitor(platform::dnssd::Dispatch dispatch) override {
      std::lock_guard guard(lock_);
      entry_->dispatch = std::move(dispatch);
      return platform::dnssd::kNoError;
    }

   private:
    std::shared_ptr<Entry> entry_;
    // Refers to the FakeDnsSd's own mutex, so that object must outlive its registrations.
    std::mutex& lock_;
  };

  mutable std::mutex lock_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace valtric::live::testing
