// The long-running phone service: one paired iPhone kept under control over Wi-Fi or Tailscale,
// the control socket and the Tailscale endpoint answered, and the agent task handed off while the
// phone's screen is shown in the viewer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/failure.hpp"
#include "base/run_loop.hpp"
#include "live/live_link.hpp"
#include "phone/device/br_api.hpp"
#include "phone/device/device_session.hpp"
#include "phone/nearby/nearby_discovery.hpp"
#include "phone/record/phone_config.hpp"
#include "phone/service/phone_auth.hpp"
#include "phone/service/phone_io_listener.hpp"
#include "phone/service/phone_service_companion.hpp"
#include "phone/tailscale/tailscale.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "platform/child_program.hpp"
#include "platform/dnssd/dnssd.hpp"
#include "platform/network_path.hpp"
#include "platform/serial_queue.hpp"

namespace valtric::phone::service {

class PhoneService : public std::enable_shared_from_this<PhoneService> {
 public:
  // How the device session reaches the phone.
  struct Route {
    enum class Kind { wifi, travel };
    Kind kind = Kind::travel;
    std::optional<nearby::NearbyDevice> nearby;  // the Wi-Fi endpoint
    static Route wifi(nearby::NearbyDevice device) { return {Kind::wifi, std::move(device)}; }
    static Route travel() { return {Kind::travel, std::nullopt}; }
    const std::optional<nearby::NearbyDevice>& local() const { return nearby; }
    bool operator==(const Route&) const = default;
  };

  // What the service reaches the world through; tests give their own.
  struct Environment {
    base::RunLoop* loop = nullptr;             // the main loop when none
    std::filesystem::path folder;              // the configuration folder when empty
    std::shared_ptr<const device::BrApi> api;  // the device library when none
    platform::dnssd::DnsSd* dnssd = nullptr;
    std::uint16_t endpointPort = PhoneIO::endpointPort;
    // The endpoint's addresses instead of the record's (a loopback stand-in for tests).
    std::optional<PhoneListener::Addresses> endpointAddresses;
    std::function<tailscale::TailHosts(const std::optional<std::string>& peer)> tailscaleHosts;
    // The hosts Travel is turned on with for a record; the chooser picks one of several iPhones
    // (an empty one picks none).
    std::function<tailscale::TailHosts(const record::PhoneConfig&, const tailscale::Chooser&)> travelHosts;
    // Asks the person which iPhone to verify, on the loop's thread; throws Failure "Remote access
    // unchanged." when they cancel. None: nobody is asked.
    std::function<tailscale::TailPhone(const std::vector<tailscale::TailPhone>&)> askPeer;
    std::function<void(const record::PhoneConfig&)> saveRecord;  // replaces the stored record
    std::function<std::optional<bool>()> screenLocked;           // the console session's lock flag
    std::function<void()> becomeAccessory;                       // no Dock icon and no menu bar
    // The viewer window of a new canvas; none leaves the service unable to open a viewer.
    std::function<std::unique_ptr<viewer::CanvasWindow>()> makeWindow;
    // Whether the viewer is the key window of the active application.
    std::function<bool(viewer::PhoneCanvas&)> inFront;
    std::filesystem::path agentProgram;  // the program's own executable when empty
    std::vector<std::string> agentArguments{"--title", "--keep-open", "--json", "--timeout", "150", "-"};
    double childGrace = 5;                        // seconds an interrupted child has before it is killed
    std::size_t childOutputLimit = 1 << 20;       // bytes of the child's result read at most
    double exitLimit = 5;                         // seconds from stopping to the end of the process
    std::function<void(int status)> exit;         // ends the process
    std::function<void(std::string_view)> write;  // standard error when none
    std::function<std::string()> timestamp;       // the UTC time text of a log line
  };

  static constexpr const char* workerLabel = "valtric.phone.connection";
  // The refusal when no viewer can be shown here (no display), and what it tells a person.
  static constexpr std::string_view noDisplay = "no_display";
  static constexpr std::string_view noDisplayText =
      "No display for the iPhone viewer. Start the phone service in the Mac\u2019s desktop session.";
  static constexpr const char* lockName = "service.lock";
  static constexpr double tickPeriod = 3.0;
  static constexpr double travelRecheck = 15;
  static constexpr double wifiRecheck = 28;
  static constexpr double waitingRecheck = 5;
  static constexpr double viewerCoolDown = 1.6;
  static constexpr double unprobed = -100;
  static constexpr double controlPatience = 13;
  static constexpr double controlStep = 0.12;
  static constexpr double forcedTickSpacing = 1.2;
  static constexpr double shutdownRetry = 0.4;

  using TravelDone = std::function<void(std::optional<base::Failure>)>;

  static std::shared_ptr<PhoneService> make(record::PhoneConfig config, Environment environment);
  ~PhoneService();
  PhoneService(const PhoneService&) = delete;
  PhoneService& operator=(const PhoneService&) = delete;

  // Takes the lock, listens and starts the tick, then turns the loop until the process ends;
  // Failure "Already running." (75) or the control socket's failure.
  void serve();
  // The same without turning the loop: for tests and for hosts that turn it themselves.
  void begin();

  void tick(bool force);
  void retryNearby();
  void shutdown();
  void log(std::string_view text);

  // Readiness.
  bool authorized() const;
  bool ready() const;
  bool travelReady() const;
  std::string status() const;
  std::string routeName() const;
  bool idleForUpgrade() const;

  nlohmann::json report() const;
  void local(int socket, const nlohmann::json& request);
  void remote(int socket, const std::string& route, const std::string& body);

  // Takes a live link's local peer address as the phone's Wi-Fi endpoint hint.
  void noteNearbyPeer(const std::optional<std::string>& address);
  // Answers, once and on the loop's thread, whether the phone can be controlled for `link`.
  void prepareControl(const live::LiveLink& link, std::function<void(bool)> completion);
  // Turns Travel on or off; `done` gets the failure, or none on success (unless stopping).
  void setTravelEnabled(bool enabled, TravelDone done);

  // The refusal of a new session ("no_display" when no viewer can be shown here), or none.
  std::optional<std::string> admit();
  void start(std::optional<std::string> task);
  // A voice call, a Travel switch, a viewer, an agent task or the cool-down after a viewer keeps
  // new sessions out; the status report's "busy".
  bool busy() const;

  // The companion app around the service, held strongly; none under "serve".
  void attach(std::shared_ptr<ServiceCompanion> companion) { companion_ = std::move(companion); }
  const std::shared_ptr<ServiceCompanion>& companion() const { return companion_; }
  // Written by the companion around a voice session.
  void setCanvas(std::shared_ptr<viewer::PhoneCanvas> canvas) { canvas_ = std::move(canvas); }
  void setNextTask(double time) { nextTask_ = time; }
  void setLastProbe(double time) { lastProbe_ = time; }

  // Fields other parts read.
  const record::PhoneConfig& config() const { return config_; }
  const std::optional<Route>& route() const { return route_; }
  const std::optional<nearby::NearbyDevice>& sessionHint() const { return sessionHint_; }
  bool changingTravel() const { return changingTravel_; }
  const std::shared_ptr<device::DeviceSession>& link() const { return link_; }
  const std::shared_ptr<viewer::PhoneCanvas>& canvas() const { return canvas_; }
  bool hasChild() const { return child_ != nullptr; }
  bool monitoring() const { return monitoring_; }
  bool stopping() const { return stopping_; }
  bool tailVerified() const { return tailVerified_; }
  double lastProbe() const { return lastProbe_; }
  std::int64_t sessionCount() const { return sessionCount_; }
  PhoneListener& listener() { return *listener_; }
  PhoneAuth& auth() { return auth_; }
  nearby::NearbyDiscovery& discovery() { return *discovery_; }
  platform::SerialQueue& worker() { return *worker_; }

  // The prompt the agent task child reads.
  static std::string prompt(std::string_view task);

 private:
  struct ProbeResult;
  PhoneService(record::PhoneConfig config, Environment environment);
  double now() const;
  base::RunLoop& loop() const { return *env_.loop; }
  bool screenIsLocked() const;
  std::optional<nearby::NearbyDevice> resolveNearby() const;
  void settle(ProbeResult result);
  void adopt(std::shared_ptr<device::DeviceSession> session, Route route);
  void closeOnWorker(std::shared_ptr<device::DeviceSession> session);
  void reply(int socket, const nlohmann::json& object);
  void ready(const std::shared_ptr<viewer::PhoneCanvas>& canvas, const std::optional<std::string>& task);
  void ended(const std::shared_ptr<viewer::PhoneCanvas>& canvas, const std::string& reason, bool manual);
  void submit(const std::string& task, const std::shared_ptr<viewer::PhoneCanvas>& canvas);
  void childResult(const std::shared_ptr<platform::ChildProgram>& process,
                   const std::shared_ptr<viewer::PhoneCanvas>& canvas, std::optional<nlohmann::json> result,
                   double started);
  void interruptChild();
  void armExit();
  // Asks the companion to let go of voice, again every 0.4 s while it remains, then stops.
  void stopOnceVoiceEnds();
  const live::LiveLink* currentLiveLink() const;
  void waitForControl(const live::LiveLink* link, double deadline, std::shared_ptr<double> nextForce,
                      std::function<void(bool)> completion);
  struct TravelResult;
  void travelApplied(TravelResult result, TravelDone done);

  Environment env_;
  std::shared_ptr<ServiceCompanion> companion_;
  record::PhoneConfig config_;
  std::optional<Route> route_;
  bool tailVerified_ = false;
  bool refused_ = false;
  bool changingTravel_ = false;
  std::optional<nearby::NearbyDevice> sessionHint_;
  std::unique_ptr<nearby::NearbyDiscovery> discovery_;
  std::shared_ptr<device::DeviceSession> link_;
  std::unique_ptr<PhoneListener> listener_;
  PhoneAuth auth_;
  platform::NetworkPathMonitor network_;
  std::unique_ptr<platform::SerialQueue> worker_;
  std::shared_ptr<viewer::PhoneCanvas> canvas_;
  std::shared_ptr<platform::ChildProgram> child_;
  bool monitoring_ = false;
  bool stopping_ = false;
  bool awaitingVoice_ = false;  // shut-down asks the companion again until voice ends
  bool exitArmed_ = false;
  double lastProbe_ = unprobed;
  std::optional<int> clients_;
  std::int64_t sessionCount_ = 0;
  double nextTask_ = 0;
  int lockFile_ = -1;
  base::RunLoop::Id timer_ = 0;
  std::vector<base::RunLoop::Id> signalHandlers_;
};

}  // namespace valtric::phone::service
