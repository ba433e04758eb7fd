#include "platform/dnssd/avahi_registration.hpp"

#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include <atomic>

#include "platform/dnssd/avahi_connection.hpp"

namespace valtric::platform::dnssd {
namespace {

// What replies need; outlives the registration in tasks already queued.
struct Delivery {
  RegisterReply reply;
  Dispatch dispatch;
  std::atomic<bool> open{true};

  void send(std::uint32_t flags, std::int32_t error, const std::shared_ptr<Delivery>& self) {
    if (!dispatch || !open) return;
    dispatch([self, flags, error] {
      if (self->open) self->reply(flags, error);
    });
  }
};

class AvahiRegistration final : public Registration {
 public:
  explicit AvahiRegistration(RegisterReply reply) : delivery_(std::make_shared<Delivery>()) {
    delivery_->reply = std::move(reply);
  }

  ~AvahiRegistration() override {
    delivery_->open = false;
    if (!connection_) return;
    {
      AvahiConnection::Lock lock(*connection_);
      if (group_ != nullptr) avahi_entry_group_free(group_);
      group_ = nullptr;
    }
    connection_->close();
  }

  std::int32_t announce(const Announcement& announcement) {
    AvahiStringList* txt = nullptr;
    if (!announcement.txt.empty() &&
        avahi_string_list_parse(announcement.txt.data(), announcement.txt.size(), &txt) != AVAHI_OK)
      return kBadParam;
    std::int32_t error = kNoError;
    std::weak_ptr<Delivery> weak = delivery_;
    connection_ = AvahiConnection::open(
        [weak] {
          if (auto delivery = weak.lock()) delivery->send(0, kServiceNotRunning, delivery);
        },
        error);
    if (connection_) error = publish(announcement, txt);
    avahi_string_list_free(txt);
    return error;
  }

  std::int32_t monitor(Dispatch dispatch) override {
    delivery_->dispatch = std::move(dispatch);
    return connection_->start();
  }

 private:
  std::int32_t publish(const Announcement& announcement, AvahiStringList* txt) {
    group_ = avahi_entry_group_new(connection_->client(), &AvahiRegistration::groupChanged, this);
    if (group_ == nullptr) return dnsSdError(avahi_client_errno(connection_->client()));
    int result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                      announcement.name.c_str(), announcement.type.c_str(),
                                                      announcement.domain.c_str(), nullptr, announcement.port, txt);
    if (result == AVAHI_OK) result = avahi_entry_group_commit(group_);
    return dnsSdError(result);
  }

  static void groupChanged(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
    auto& registration = *static_cast<AvahiRegistration*>(self);
    const auto& delivery = registration.delivery_;
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        delivery->send(kFlagsAdd, kNoError, delivery);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        delivery->send(0, kNameConflict, delivery);
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        delivery->send(0, dnsSdError(avahi_client_errno(avahi_entry_group_get_client(group))), delivery);
        break;
      default:
        break;
    }
  }

  std::shared_ptr<Delivery> delivery_;
  std::shared_ptr<AvahiConnection> connection_;
  AvahiEntryGroup* group_ = nullptr;
};

}  // namespace

RegisterResult registerWithAvahi(const Announcement& announcement, RegisterReply reply) {
  auto registration = std::make_unique<AvahiRegistration>(std::move(reply));
  const std::int32_t error = registration->announce(announcement);
  if (error != kNoError) return {error, nullptr};
  return {kNoError, std::move(registration)};
}

}  // namespace valtric::platform::dnssd
