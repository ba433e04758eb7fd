#include "platform/dnssd/avahi_browser.hpp"
#include "platform/dnssd/avahi_registration.hpp"

namespace valtric::platform::dnssd {
namespace {

class AvahiDnsSd final : public DnsSd {
 public:
  std::unique_ptr<Browser> browser(Dispatch dispatch) override {
    return std::make_unique<AvahiBrowser>(std::move(dispatch));
  }
  RegisterResult registerService(const Announcement& announcement, RegisterReply reply) override {
    return registerWithAvahi(announcement, std::move(reply));
  }
};

}  // namespace

DnsSd& systemDnsSd() {
  static AvahiDnsSd avahi;
  return avahi;
}

}  // namespace valtric::platform::dnssd
