// Browsing through Avahi. Avahi reports a service once per interface and
// address family; here those sightings are joined into one service per name,
// found with the first and removed with the last, whose addresses are those
// of all its sightings.
#pragma once

#include <memory>

#include "platform/dnssd/dnssd.hpp"

namespace valtric::platform::dnssd {

class AvahiBrowser final : public Browser {
 public:
  explicit AvahiBrowser(Dispatch dispatch);
  ~AvahiBrowser() override;

  void search(const std::string& type, const std::string& domain, Delegate* delegate) override;
  void stop() override;

  struct Search;

 private:
  Dispatch dispatch_;
  std::shared_ptr<Search> search_;
};

}  // namespace valtric::platform::dnssd
