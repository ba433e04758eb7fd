// Readiness for a voice session over the live link, the live link's peer as the Wi-Fi hint, and
// the Travel switch.
#include <future>

#include "phone/nearby/nearby_network.hpp"
#include "phone/service/phone_service.hpp"

namespace valtric::phone::service {

namespace {

// The person's choice, asked on the loop's thread while the worker waits for it.
tailscale::Chooser onLoop(base::RunLoop& loop,
                          std::function<tailscale::TailPhone(const std::vector<tailscale::TailPhone>&)> ask) {
  // Blocks its caller in get() until the loop has run the posted question, so it must be called
  // from a thread other than the loop's: on the loop itself the wait would keep the question from
  // ever starting.
  return [&loop, ask = std::move(ask)](const std::vector<tailscale::TailPhone>& phones) {
    // A promise can only be moved; behind a shared pointer the posted lambda stays copyable.
    auto chosen = std::make_shared<std::promise<tailscale::TailPhone>>();
    auto answer = chosen->get_future();
    loop.post([chosen, ask, phones] {
      try {
        chosen->set_value(ask(phones));
      } catch (...) {
        // Whatever the question throws, a cancel included, is rethrown by get() on the worker and
        // ends there as the result's failure.
        chosen->set_exception(std::current_exception());
      }
    });
    return answer.get();
  };
}

}  // namespace

// Built on the worker and moved to the loop, so the worker itself changes none of the service's
// members; travelApplied does that.
struct PhoneService::TravelResult {
  bool enabled = false;
  record::PhoneConfig record;
  std::shared_ptr<device::DeviceSession> session;
  std::optional<nearby::NearbyDevice> endpoint;
  std::optional<base::Failure> failure;
};

// An address that is absent, has no canonical form or is not on the LAN leaves the earlier hint in
// place.
void PhoneService::noteNearbyPeer(const std::optional<std::string>& address) {
  if (!address) return;
  auto canonical = nearby::NearbyNetwork::canonical(*address);
  if (!canonical || !nearby::NearbyNetwork::onLAN(*canonical)) return;
  nearby::NearbyDevice made{*canonical, config_.nearby ? config_.nearby->port : config_.port, std::nullopt};
  sessionHint_ = discovery_->resolve(made).value_or(made);
}

void PhoneService::prepareControl(const live::LiveLink& link, std::function<void(bool)> completion) {
  if (stopping_ || changingTravel_ || canvas_) return completion(false);
  noteNearbyPeer(link.localPeer());
  // Over Tailscale a ready phone is not enough: tailVerified_ must hold too, here and in each
  // later pass of the wait.
  if (ready() && (!link.usingTailscale() || tailVerified_)) return completion(true);
  waitForControl(&link, now() + controlPatience, std::make_shared<double>(0), std::move(completion));
}

// One pass of a timer-driven wait. The link is a bare pointer, so it is compared with the current
// live link before it is dereferenced; a replaced link is answered with false and never touched.
void PhoneService::waitForControl(const live::LiveLink* link, double deadline, std::shared_ptr<double> nextForce,
                                  std::function<void(bool)> completion) {
  if (stopping_ || changingTravel_ || canvas_ || now() > deadline || currentLiveLink() != link) {
    return completion(false);
  }
  auto again = [this, link, deadline, nextForce, completion] {
    // The timer holds the service weakly, so a pending wait does not keep it alive.
    std::weak_ptr<PhoneService> weak = weak_from_this();
    loop().addTimer(controlStep, [weak, link, deadline, nextForce, completion] {
      if (auto self = weak.lock()) self->waitForControl(link, deadline, nextForce, completion);
    });
  };
  if (monitoring_) return again();
  if (ready() && (!link->usingTailscale() || tailVerified_)) return completion(true);
  if (status() == "pairing_refused") return completion(false);
  // nextForce starts at 0 and is shared by all passes, so the first pass to get here forces a tick
  // at once and later ones keep the spacing.
  if (now() >= *nextForce) {
    *nextForce = now() + forcedTickSpacing;
    tick(true);
  }
  again();
}

void PhoneService::setTravelEnabled(bool enabled, TravelDone done) {
  if (changingTravel_ || stopping_ || canvas_ || child_) {
    return done(base::Failure("End the current session before changing Travel.", base::ExitCode::busy));
  }
  // Asking for on again is a no-op only while travelReady() holds; otherwise the hosts are looked
  // up and verified anew.
  if (enabled == config_.hasTailscale() && (!enabled || travelReady())) return done(std::nullopt);
  // Stays set until travelApplied runs on the loop. Meanwhile a second switch is answered as busy
  // and prepareControl with false.
  changingTravel_ = true;
  auto endpoint = resolveNearby();
  auto record = config_;
  record.travelEnabled = enabled;
  // With the companion there is someone to ask when several iPhones qualify.
  tailscale::Chooser chooser;
  if (companion_ && env_.askPeer) chooser = onLoop(loop(), env_.askPeer);
  std::weak_ptr<PhoneService> weak = weak_from_this();
  // What the worker needs is captured here, on the loop's thread, so it reads no members of the
  // service later.
  worker_->async([weak, loop = env_.loop, api = env_.api, hosts = env_.travelHosts, chooser, save = env_.saveRecord,
                  record, endpoint, enabled, onWifi = route_ && route_->kind == Route::Kind::wifi, link = link_, done] {
    TravelResult result{enabled, record, nullptr, endpoint, std::nullopt};
    try {
      if (!enabled) {
        // Turning off needs no connection: a nearby session is tried only to replace an open link
        // that is not on Wi-Fi, and if it fails the session stays null and the record is still
        // saved.
        if (!onWifi && link->isOpen() && endpoint) {
          auto session = record.session(endpoint, api);
          try {
            session->connect();
            result.session = session;
          } catch (...) {
          }
        }
      } else {
        auto found = hosts(result.record, chooser);
        result.record.host = found.host;
        result.record.travelMacID = found.macID;
        result.record.phone = found.phone;
        result.record.travelPeerID = found.peerID;
        if (!result.record.verifies(found.host, found.macID, found.phone, found.peerID)) {
          throw base::Failure("Check both Tailscale addresses.", base::ExitCode::appUnavailable);
        }
        auto session = result.record.session(std::nullopt, api);
        try {
          session->connect();
        } catch (...) {
        }
        // The exception from connect is dropped above, so this check alone decides, with one
        // message for the person.
        if (!session->isOpen()) {
          throw base::Failure(
              "Unlock your paired iPhone, connect both devices to Tailscale and stay on Wi-Fi to enable Travel.",
              base::ExitCode::appUnavailable, "travel_verify");
        }
        result.session = session;
      }
      // Saved last, so an earlier failure leaves the stored record alone. If saving itself throws,
      // the session just opened is closed below.
      save(result.record);
    } catch (const base::Failure& failure) {
      result.failure = failure;
    } catch (...) {
      result.failure =
          base::Failure("Couldn\u2019t update Travel. Try again on Wi-Fi.", base::ExitCode::appUnavailable);
    }
    if (result.failure && result.session) {
      result.session->close();
      result.session.reset();
    }
    loop->post([weak, result = std::move(result), done]() mutable {
      if (auto self = weak.lock()) self->travelApplied(std::move(result), done);
    });
  });
}

void PhoneService::travelApplied(TravelResult result, TravelDone done) {
  // Cleared before done is called, so done may start another switch.
  changingTravel_ = false;
  if (result.failure) return done(result.failure);
  if (stopping_) {
    closeOnWorker(result.session);
    return;
  }
  config_ = result.record;
  tailVerified_ = result.enabled;
  // Unbound in both directions first; turning on binds again with the new record.
  listener_->bindVPN(std::nullopt);
  if (!result.enabled) {
    if (result.session) {
      adopt(result.session, Route::wifi(*result.endpoint));
    } else if (route_ && route_->kind == Route::Kind::travel) {
      // Travel went off with no nearby session to take over, so the Tailscale link is given up and
      // a new session for the endpoint, if there is one, waits without a route.
      link_->letGo();
      closeOnWorker(link_);
      link_ = config_.session(result.endpoint, env_.api);
      route_.reset();
    }
  } else {
    listener_->bindVPN(config_);
    adopt(result.session, Route::travel());
  }
  lastProbe_ = unprobed;
  done(std::nullopt);
  tick(true);
}

}  // namespace valtric::phone::service
