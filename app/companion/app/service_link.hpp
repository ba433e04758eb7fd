// The phone service as the companion reaches it.
#pragma once

#include <memory>

#include "companion/host/companion_ports.hpp"
#include "phone/service/phone_service.hpp"

namespace valtric::companion::app {

// The companion's view of the phone service.
class ServiceLink final : public host::CompanionService {
 public:
  // Takes a weak pointer, so making a link does not extend the service's life; whoever owns the
  // service must hold it elsewhere.
  explicit ServiceLink(std::weak_ptr<phone::service::PhoneService> service) : service_(std::move(service)) {}

  bool hasTailscale() const override;
  live::LiveConfig liveConfig() const override;
  std::string routeName() const override;
  bool travelReady() const override;
  bool ready() const override;
  std::string status() const override;
  bool monitoring() const override;
  // Gives the service's unprobed constant when there is no service, so compare with that constant
  // and not with zero.
  double lastProbe() const override;
  void setLastProbe(double time) override;
  bool hasChild() const override;
  std::shared_ptr<phone::viewer::PhoneCanvas> canvas() const override;
  void setCanvas(std::shared_ptr<phone::viewer::PhoneCanvas> canvas) override;
  void setNextTask(double time) override;
  std::optional<std::string> admit() override;
  void start(std::optional<std::string> task) override;
  // The callback's text is the failure's message; an empty optional means that there was no
  // failure.
  void setTravelEnabled(bool wanted, std::function<void(std::optional<std::string>)> done) override;
  void retryNearby() override;
  void noteNearbyPeer(std::optional<std::string> address) override;
  void tick(bool force) override;
  // The callback gets false straight away when the link is null or the service is gone.
  void prepareControl(const std::shared_ptr<live::LiveLink>& link, std::function<void(bool)> done) override;
  std::shared_ptr<phone::device::DeviceSession> deviceSession() override;
  // The task runs on the service's worker, so what it captures must stay valid after this call
  // returns.
  void onWorker(std::function<void()> task) override;
  void log(const std::string& text) override;
  void shutdown() override;

 private:
  // Locked anew in each method and never cached as a strong pointer, which would keep the service
  // from being destroyed.
  std::weak_ptr<phone::service::PhoneService> service_;
};

}  // namespace valtric::companion::app
