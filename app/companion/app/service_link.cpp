/*
 * Passes the companion's calls on to a phone service that it does not keep alive. A call first
 * locks the weak pointer; the strong pointer it gets holds the service until the call has
 * returned. Once the service is gone, queries give a neutral value and plain commands do nothing,
 * so the companion needs no check of its own while things shut down.
 */
#include "companion/app/service_link.hpp"

#include "base/failure.hpp"
#include "companion/core/companion_texts.hpp"

namespace valtric::companion::app {

// The test of the pointer must stand first: the && stops there when the service is gone, and the
// result is false.
bool ServiceLink::hasTailscale() const {
  auto s = service_.lock();
  return s && s->config().hasTailscale();
}

// Returns by value, so the caller's settings do not depend on the service after the lock is
// released.
live::LiveConfig ServiceLink::liveConfig() const {
  auto s = service_.lock();
  return s ? s->config().liveConfig() : live::LiveConfig{};
}

// With no service the route reads as the shared waiting text and not as an empty string.
std::string ServiceLink::routeName() const {
  auto s = service_.lock();
  return s ? s->routeName() : std::string(core::CompanionTexts::routeWaiting);
}

bool ServiceLink::travelReady() const {
  auto s = service_.lock();
  return s && s->travelReady();
}

bool ServiceLink::ready() const {
  auto s = service_.lock();
  return s && s->ready();
}

std::string ServiceLink::status() const {
  auto s = service_.lock();
  return s ? s->status() : std::string();
}

bool ServiceLink::monitoring() const {
  auto s = service_.lock();
  return s && s->monitoring();
}

// Falls back to the service's own constant for no probe yet, so callers need to know only one such
// value.
double ServiceLink::lastProbe() const {
  auto s = service_.lock();
  return s ? s->lastProbe() : phone::service::PhoneService::unprobed;
}

void ServiceLink::setLastProbe(double time) {
  if (auto s = service_.lock()) s->setLastProbe(time);
}

bool ServiceLink::hasChild() const {
  auto s = service_.lock();
  return s && s->hasChild();
}

// The caller gets shared ownership of the canvas, or null both when the service is gone and when
// it has none to give.
std::shared_ptr<phone::viewer::PhoneCanvas> ServiceLink::canvas() const {
  auto s = service_.lock();
  return s ? s->canvas() : nullptr;
}

void ServiceLink::setCanvas(std::shared_ptr<phone::viewer::PhoneCanvas> canvas) {
  if (auto s = service_.lock()) s->setCanvas(std::move(canvas));
}

void ServiceLink::setNextTask(double time) {
  if (auto s = service_.lock()) s->setNextTask(time);
}

// A service that is gone answers "busy" and not an empty optional, so the two cases stay distinct
// for the caller.
std::optional<std::string> ServiceLink::admit() {
  auto s = service_.lock();
  return s ? s->admit() : std::optional<std::string>("busy");
}

void ServiceLink::start(std::optional<std::string> task) {
  if (auto s = service_.lock()) s->start(std::move(task));
}

void ServiceLink::setTravelEnabled(bool wanted, std::function<void(std::optional<std::string>)> done) {
  auto s = service_.lock();
  if (!s) return;
  // Turns the service's failure into plain text: the callback gets the message when there is a
  // failure and an empty optional otherwise.
  s->setTravelEnabled(wanted, [done = std::move(done)](std::optional<base::Failure> failure) {
    done(failure ? std::optional<std::string>(failure->message()) : std::nullopt);
  });
}

void ServiceLink::noteNearbyPeer(std::optional<std::string> address) {
  if (auto s = service_.lock()) s->noteNearbyPeer(address);
}

void ServiceLink::retryNearby() {
  if (auto s = service_.lock()) s->retryNearby();
}

void ServiceLink::tick(bool force) {
  if (auto s = service_.lock()) s->tick(force);
}

void ServiceLink::prepareControl(const std::shared_ptr<live::LiveLink>& link, std::function<void(bool)> done) {
  auto s = service_.lock();
  // The null check has to come before the link is dereferenced below. In both cases the callback
  // runs with false before this method returns, so callers must be ready for an answer within
  // their own call.
  if (!s || !link) return done(false);
  s->prepareControl(*link, std::move(done));
}

std::shared_ptr<phone::device::DeviceSession> ServiceLink::deviceSession() {
  auto s = service_.lock();
  return s ? s->link() : nullptr;
}

// The task is queued on the service's worker. If the service is gone it is dropped without
// running, so nothing may depend on its being run.
void ServiceLink::onWorker(std::function<void()> task) {
  if (auto s = service_.lock()) s->worker().async(std::move(task));
}

void ServiceLink::log(const std::string& text) {
  if (auto s = service_.lock()) s->log(text);
}

void ServiceLink::shutdown() {
  // The local strong pointer keeps the service alive until its shutdown has returned, even if the
  // last other owner lets go meanwhile.
  if (auto s = service_.lock()) s->shutdown();
}

}  // namespace valtric::companion::app
