/*
 * Keeps one device session to the phone open and replaces it when another route is needed or
 * preferred. The timer, network changes and discovery changes lead to tick, which runs the slow
 * checks as a job on a serial worker; the result is posted back to settle, which keeps the link or
 * has adopt swap it. Flags for probing, Travel changes and stopping keep these steps from
 * overlapping. begin takes the lock file before it touches the control socket, and shutdown ends
 * the process through the worker or, if that hangs, through a timer.
 */
#include "phone/service/phone_service.hpp"

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/console_writes.hpp"
#include "base/diagnostics.hpp"
#include "base/failure.hpp"
#include "phone/service/phone_io.hpp"
#include "base/waits.hpp"
#include "platform/desktop.hpp"
#include "platform/window_host.hpp"

namespace valtric::phone::service {

// What a probe found, handed from the worker back to the main thread.
struct PhoneService::ProbeResult {
  std::shared_ptr<device::DeviceSession> session;
  std::optional<Route> route;
  bool verified = false;
  record::PhoneConfig config;
  // True when the existing link was checked and found open. A Travel link that failed verification
  // isn't checked, so this stays false even if that link is open.
  bool stillOpen = false;
  bool refusedAny = false;
  bool wasOpen = false;
  bool checked = false;
};

namespace {

PhoneService::Environment completed(PhoneService::Environment env) {
  if (!env.loop) env.loop = &base::mainLoop();
  if (env.folder.empty()) env.folder = record::PhoneConfig::folder();
  if (!env.api) env.api = device::BrApi::library();
  if (!env.dnssd) env.dnssd = &platform::dnssd::systemDnsSd();
  if (!env.tailscaleHosts) env.tailscaleHosts = tailscale::hosts;
  if (!env.travelHosts) env.travelHosts = tailscale::travelHosts;
  if (!env.saveRecord) env.saveRecord = [](const record::PhoneConfig& record) { record.replace(); };
  if (!env.screenLocked) {
    env.screenLocked = []() -> std::optional<bool> {
      auto session = platform::currentDesktop().session().currentSession();
      return session ? session->screenIsLocked : std::nullopt;
    };
  }
  if (!env.becomeAccessory) env.becomeAccessory = [] { platform::currentWindowHost().becomeAccessory(); };
  if (!env.inFront) env.inFront = [](viewer::PhoneCanvas&) { return true; };
  if (env.agentProgram.empty()) env.agentProgram = std::filesystem::read_symlink("/proc/self/exe");
  if (!env.exit) {
    env.exit = [](int status) {
      std::fflush(nullptr);
      ::_exit(status);
    };
  }
  if (!env.write) env.write = [](std::string_view text) { base::stderrWrite(text); };
  if (!env.timestamp) env.timestamp = base::utcTimeStamp;
  return env;
}

}  // namespace

// The constructor is private, and begin relies on weak_from_this, which works only once a
// shared_ptr owns the object.
std::shared_ptr<PhoneService> PhoneService::make(record::PhoneConfig config, Environment environment) {
  return std::shared_ptr<PhoneService>(new PhoneService(std::move(config), std::move(environment)));
}

// env_ is declared first and so is filled in before the other members take the loop, folder and
// library from it.
PhoneService::PhoneService(record::PhoneConfig config, Environment environment)
    : env_(completed(std::move(environment))),
      config_(std::move(config)),
      discovery_(std::make_unique<nearby::NearbyDiscovery>(env_.api, *env_.dnssd, *env_.loop)),
      link_(config_.session(config_.nearby, env_.api)),
      listener_(std::make_unique<PhoneListener>(*env_.loop, env_.folder / PhoneIO::socketName, env_.endpointPort,
                                                env_.endpointAddresses)),
      auth_(config_.key),
      worker_(std::make_unique<platform::SerialQueue>(workerLabel)) {}

// The listener is destroyed while the other members still exist because its threads log through
// `this`; its destructor waits for them.
PhoneService::~PhoneService() {
  for (auto id : signalHandlers_) loop().cancel(id);
  if (timer_) loop().cancel(timer_);
  network_.cancel();
  listener_.reset();
  worker_.reset();
  if (lockFile_ >= 0) ::close(lockFile_);
}

double PhoneService::now() const { return loop().clock().now(); }

// Also runs on the listener's connection threads, so a replacement `write` or `timestamp` must
// cope with calls from several threads.
void PhoneService::log(std::string_view text) { env_.write(base::logLineText(env_.timestamp(), text)); }

void PhoneService::serve() {
  begin();
  for (;;) loop().runFor(3600);
}

void PhoneService::begin() {
  const base::Failure running("Already running.", base::ExitCode::busy);
  // The lock lasts as long as this descriptor stays open, so the file itself may remain after a
  // run without blocking the next one.
  int lock = ::open((env_.folder / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) throw running;
  if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);
    throw running;
  }
  if (!companion_) env_.becomeAccessory();
  // Callbacks left on the loop hold a weak pointer, so they neither keep the service alive nor run
  // on one that is gone.
  std::weak_ptr<PhoneService> weak = weak_from_this();
  listener_->diagnostic = [this](const std::string& text) { log(text); };
  listener_->local = [weak](int socket, nlohmann::json request) {
    if (auto self = weak.lock()) self->local(socket, request);
  };
  listener_->remote = [weak](int socket, std::string route, std::string body) {
    if (auto self = weak.lock()) self->remote(socket, route, body);
  };
  try {
    listener_->begin();
  } catch (...) {
    ::close(lock);
    throw;
  }
  lockFile_ = lock;
  for (int signo : {SIGINT, SIGTERM}) {
    auto id = loop().onSignal(signo, [weak] {
      if (auto self = weak.lock()) self->shutdown();
    });
    signalHandlers_.push_back(id);
    base::signals().push_back(id);
  }
  discovery_->setPairing(config_.pairing);
  discovery_->setChanged([weak] {
    auto self = weak.lock();
    // A discovery change leads to a probe only while no link is ready and the phone can be
    // resolved.
    if (self && !self->ready() && self->resolveNearby()) self->tick(true);
  });
  loop().post([weak] {
    if (auto self = weak.lock()) self->discovery_->start();
  });
  network_.changed = [weak] {
    if (auto self = weak.lock()) self->tick(true);
  };
  network_.start(loop());
  timer_ = loop().addTimer(
      tickPeriod,
      [weak] {
        if (auto self = weak.lock()) self->tick(false);
      },
      tickPeriod);
  tick(true);
  if (companion_) companion_->present();
}

// An unknown lock state counts as unlocked.
bool PhoneService::screenIsLocked() const { return env_.screenLocked().value_or(false); }

std::optional<nearby::NearbyDevice> PhoneService::resolveNearby() const {
  return discovery_->resolve(sessionHint_ ? sessionHint_ : config_.nearby);
}

void PhoneService::tick(bool force) {
  if (stopping_ || monitoring_ || changingTravel_) return;
  if (canvas_) {
    if (screenIsLocked()) canvas_->end("Mac locked");
    return;
  }
  // Forcing skips the wait between probes but not the guards above. With the 3-second timer on
  // Wi-Fi, a probe at 0 is followed by ticks at 3 to 27 that return early, as 27 < 28, and the
  // next probe starts at about 30.
  if (!force) {
    double period = !ready() ? waitingRecheck : travelReady() ? travelRecheck : wifiRecheck;
    if (now() - lastProbe_ < period) return;
  }
  monitoring_ = true;
  lastProbe_ = now();
  auto endpoint = resolveNearby();
  std::weak_ptr<PhoneService> weak = weak_from_this();
  // The job works on copies, so it never reads service members off the loop's thread. `idle` is
  // sampled now, and settle asks again because it may have changed.
  worker_->async([weak, loop = env_.loop, hosts = env_.tailscaleHosts, api = env_.api, config = config_, link = link_,
                  route = route_, idle = idleForUpgrade(), endpoint] {
    ProbeResult result;
    result.config = config;
    if (config.hasTailscale()) {
      try {
        auto found = hosts(config.phone);
        result.verified = config.verifies(found.host, found.macID, found.phone, found.peerID);
      } catch (...) {
        result.verified = false;
      }
    }
    const bool travel = route && route->kind == Route::Kind::travel;
    result.wasOpen = link->isOpen();
    // A Travel link whose peer isn't verified is left unchecked, and the job looks for a Wi-Fi
    // route below instead.
    if (!travel || result.verified) {
      link->check();
      result.checked = true;
    }
    const bool isOpen = link->isOpen();
    std::vector<Route> tries;
    if (isOpen && (!travel || result.verified)) {
      // An open Wi-Fi link is traded for Travel only when the peer is verified and nothing is in
      // progress; an open, verified Travel link gets no attempts.
      if (idle && result.verified && route && route->kind == Route::Kind::wifi) tries.push_back(Route::travel());
    } else if (result.wasOpen && (!travel || result.verified)) {
      // The next tick reconnects.
    } else {
      // Reached when the link was already closed before the probe or its Travel peer isn't
      // verified. Travel comes first, and the first session that opens ends the attempts.
      if (result.verified) tries.push_back(Route::travel());
      if (endpoint) tries.push_back(Route::wifi(*endpoint));
    }
    for (const auto& attempt : tries) {
      auto session = config.session(attempt.local(), api);
      // The outcome is read from isOpen and isRefused, so a thrown error is just another failed
      // attempt.
      try {
        session->connect();
      } catch (...) {
      }
      if (session->isOpen()) {
        result.session = session;
        result.route = attempt;
        break;
      }
      result.refusedAny = result.refusedAny || session->isRefused();
      session->close();
    }
    result.stillOpen = result.checked && isOpen;
    loop->post([weak, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->settle(std::move(result));
    });
  });
}

void PhoneService::closeOnWorker(std::shared_ptr<device::DeviceSession> session) {
  if (session) worker_->async([session] { session->close(); });
}

void PhoneService::settle(ProbeResult result) {
  monitoring_ = false;
  if (stopping_ || changingTravel_) {
    closeOnWorker(result.session);
    return;
  }
  tailVerified_ = result.verified;
  // Repeated for each settled probe, so the endpoint closes as soon as one fails to verify the
  // peer.
  listener_->bindVPN(result.verified ? std::optional<record::PhoneConfig>(config_) : std::nullopt);
  if (result.session) {
    // A viewer may have opened or a call begun since `idle` was sampled. The new session is then
    // dropped if the old link still works; without a working link, only a viewer prevents
    // adoption.
    if (canvas_ || (result.stillOpen && !idleForUpgrade())) {
      closeOnWorker(result.session);
    } else {
      adopt(result.session, *result.route);
    }
  } else if (!result.stillOpen) {
    refused_ = result.refusedAny;
    if (result.wasOpen && result.checked) log("Control link interrupted. Retaining the session.");
  } else if (!result.wasOpen) {
    log("Retained iPhone connection recovered");
  }
  if (ready() && route_ && route_->kind == Route::Kind::wifi) {
    sessionHint_ = route_->nearby;
    if (config_.nearby != route_->nearby) {
      config_.nearby = route_->nearby;
      std::weak_ptr<PhoneService> weak = weak_from_this();
      worker_->async([weak, loop = env_.loop, save = env_.saveRecord, record = config_] {
        try {
          save(record);
        } catch (...) {
          loop->post([weak] {
            if (auto self = weak.lock()) self->log("Couldn\u2019t save nearby recovery information.");
          });
        }
      });
    }
  }
}

void PhoneService::adopt(std::shared_ptr<device::DeviceSession> session, Route route) {
  if (session != link_) {
    link_->letGo();
    closeOnWorker(link_);
    link_ = std::move(session);
    ++sessionCount_;
  }
  route_ = std::move(route);
  refused_ = false;
  // routeName reads route_ and tailVerified_, so both must be up to date before this line.
  log("iPhone control via " + routeName());
}

void PhoneService::retryNearby() {
  if (stopping_ || changingTravel_ || canvas_) return;
  discovery_->stop();
  discovery_->start();
  tick(true);
}

// The companion lets go of voice first; while a call or a microphone restore remains it is asked
// again every 0.4 s, and the process stays: the user's microphone is never left switched. A
// further stop meanwhile changes nothing. Once stopping, the process ends at the latest 5 s later,
// whatever device call still hangs.
void PhoneService::shutdown() {
  if (stopping_ || awaitingVoice_) return;
  stopOnceVoiceEnds();
}

void PhoneService::stopOnceVoiceEnds() {
  if (companion_ && companion_->shutdown()) {
    awaitingVoice_ = true;
    std::weak_ptr<PhoneService> weak = weak_from_this();
    loop().addTimer(shutdownRetry, [weak] {
      if (auto self = weak.lock()) self->stopOnceVoiceEnds();
    });
    return;
  }
  awaitingVoice_ = false;
  stopping_ = true;
  // Armed before the worker is asked to exit, as the worker may be stuck in a device call and not
  // reach that job.
  armExit();
  discovery_->stop();
  listener_->bindVPN(std::nullopt);
  network_.cancel();
  if (canvas_) canvas_->end("stopped");
  link_->letGo();
  std::error_code ignored;
  std::filesystem::remove(env_.folder / PhoneIO::socketName, ignored);
  worker_->async([link = link_, exit = env_.exit] {
    link->close();
    exit(0);
  });
}

void PhoneService::armExit() {
  if (exitArmed_) return;
  exitArmed_ = true;
  loop().addTimer(env_.exitLimit, [exit = env_.exit] { exit(0); });
}

// Wi-Fi needs just an adopted route. Travel also depends on the latest verification, so a failed
// one makes an open link unready at once.
bool PhoneService::authorized() const {
  if (!route_) return false;
  return route_->kind == Route::Kind::wifi || tailVerified_;
}

bool PhoneService::ready() const { return authorized() && link_->isOpen() && !changingTravel_; }

bool PhoneService::travelReady() const { return ready() && route_->kind == Route::Kind::travel; }

// The order settles overlapping states: with Tailscale in the record but an unverified peer, the
// answer is waiting_for_tailscale without a saved nearby device and waiting_for_wifi with one.
std::string PhoneService::status() const {
  if (ready()) return "connected";
  if (refused_) return "pairing_refused";
  if (config_.hasTailscale() && tailVerified_) return "waiting_for_control";
  if (config_.hasTailscale() && !config_.nearby) return "waiting_for_tailscale";
  return "waiting_for_wifi";
}

std::string PhoneService::routeName() const {
  if (ready()) return route_->kind == Route::Kind::travel ? "Tailscale" : "Wi-Fi";
  return status() == "waiting_for_control" ? "Restoring iPhone control" : "Waiting for Wi-Fi";
}

// Gates the swap from Wi-Fi to Travel. Without a companion, the service's own flags, viewer, child
// and the nextTask_ time decide alone.
bool PhoneService::idleForUpgrade() const {
  if (stopping_ || changingTravel_ || canvas_ || child_ || now() < nextTask_) return false;
  if (!companion_) return true;
  const auto& c = *companion_;
  return !c.preparing() && !c.shutting() && !c.hasCall() && !c.restorePending() && !c.dashboardBusy();
}

const live::LiveLink* PhoneService::currentLiveLink() const {
  return companion_ ? companion_->currentLiveLink() : nullptr;
}

}  // namespace valtric::phone::service
