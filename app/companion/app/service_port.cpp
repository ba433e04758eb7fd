/*
 * Puts the phone service behind the companion's calls, with the same forwarding and the same
 * fallback values as ServiceLink. A change to a fallback here makes the two answer differently
 * once the service has gone. Each method locks the service for the length of one call, so two
 * calls in a row may see it present and then gone.
 */
#include "companion/app/service_port.hpp"

#include "base/failure.hpp"
#include "companion/core/companion_texts.hpp"

namespace valtric::companion::app {

bool PhoneServicePort::hasTailscale() const {
  auto s = service_.lock();
  return s && s->config().hasTailscale();
}

// Without a service this is a default-made configuration, so a caller cannot tell from the type
// alone that nothing was read.
live::LiveConfig PhoneServicePort::liveConfig() const {
  auto s = service_.lock();
  return s ? s->config().liveConfig() : live::LiveConfig{};
}

std::string PhoneServicePort::routeName() const {
  auto s = service_.lock();
  return s ? s->routeName() : std::string(core::CompanionTexts::routeWaiting);
}

bool PhoneServicePort::travelReady() const {
  auto s = service_.lock();
  return s && s->travelReady();
}

bool PhoneServicePort::ready() const {
  auto s = service_.lock();
  return s && s->ready();
}

// An empty string stands for a service that is gone.
std::string PhoneServicePort::status() const {
  auto s = service_.lock();
  return s ? s->status() : std::string();
}

bool PhoneServicePort::monitoring() const {
  auto s = service_.lock();
  return s && s->monitoring();
}

// Uses the constant that the service defines for the time before its first probe, so a missing
// service looks like one that has not probed.
double PhoneServicePort::lastProbe() const {
  auto s = service_.lock();
  return s ? s->lastProbe() : phone::service::PhoneService::unprobed;
}

void PhoneServicePort::setLastProbe(double time) {
  if (auto s = service_.lock()) s->setLastProbe(time);
}

bool PhoneServicePort::hasChild() const {
  auto s = service_.lock();
  return s && s->hasChild();
}

// The result is shared, so a canvas handed out here can outlive both the lock and the service.
std::shared_ptr<phone::viewer::PhoneCanvas> PhoneServicePort::canvas() const {
  auto s = service_.lock();
  return s ? s->canvas() : nullptr;
}

void PhoneServicePort::setCanvas(std::shared_ptr<phone::viewer::PhoneCanvas> canvas) {
  // The canvas is moved on only when the lock succeeds; otherwise the parameter gives up its share
  // as the method returns.
  if (auto s = service_.lock()) s->setCanvas(std::move(canvas));
}

void PhoneServicePort::setNextTask(double time) {
  if (auto s = service_.lock()) s->setNextTask(time);
}

// Answers "busy" when the service is gone, where an empty optional would look like the answer of a
// service that gave no text.
std::optional<std::string> PhoneServicePort::admit() {
  auto s = service_.lock();
  return s ? s->admit() : std::optional<std::string>("busy");
}

// An empty task is passed on as it is; what it means is left to the service.
void PhoneServicePort::start(std::optional<std::string> task) {
  if (auto s = service_.lock()) s->start(std::move(task));
}

void PhoneServicePort::setTravelEnabled(bool wanted, std::function<void(std::optional<std::string>)> done) {
  auto s = service_.lock();
  if (!s) return;
  // The callback is moved into the lambda because the service may call it after this method has
  // returned. It sees only text, so the companion's side does not need the failure type.
  s->setTravelEnabled(wanted, [done = std::move(done)](std::optional<base::Failure> failure) {
    done(failure ? std::optional<std::string>(failure->message()) : std::nullopt);
  });
}

void PhoneServicePort::noteNearbyPeer(std::optional<std::string> address) {
  if (auto s = service_.lock()) s->noteNearbyPeer(address);
}

void PhoneServicePort::retryNearby() {
  if (auto s = service_.lock()) s->retryNearby();
}

void PhoneServicePort::tick(bool force) {
  if (auto s = service_.lock()) s->tick(force);
}

void PhoneServicePort::prepareControl(const std::shared_ptr<live::LiveLink>& link, std::function<void(bool)> done) {
  auto s = service_.lock();
  // Guards the dereference in the next step, and reports false at once so that a caller waiting
  // for the answer is not left hanging.
  if (!s || !link) return done(false);
  s->prepareControl(*link, std::move(done));
}

// What the service calls its link is the device session here; the live link given to
// prepareControl is a different type.
std::shared_ptr<phone::device::DeviceSession> PhoneServicePort::deviceSession() {
  auto s = service_.lock();
  return s ? s->link() : nullptr;
}

void PhoneServicePort::onWorker(std::function<void()> task) {
  // The strong pointer covers only the queuing and not the task's run, so a task that needs the
  // service must hold it by itself.
  if (auto s = service_.lock()) s->worker().async(std::move(task));
}

// Text logged after the service has gone is dropped silently.
void PhoneServicePort::log(const std::string& text) {
  if (auto s = service_.lock()) s->log(text);
}

// Does nothing once the service is gone, so a late call during the end of the program does no harm
// here.
void PhoneServicePort::shutdown() {
  if (auto s = service_.lock()) s->shutdown();
}

}  // namespace valtric::companion::app
