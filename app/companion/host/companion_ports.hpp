// What the companion reaches outside itself: the phone service that holds it, the desktop and
// the live link's makers. The app gives the real ones; tests give fakes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "live/live_config.hpp"
#include "live/live_link.hpp"
#include "platform/image.hpp"

namespace valtric::cli {
class Session;
}
namespace valtric::live {
class LiveLink;
}  // namespace valtric::live
namespace valtric::voice {
class AudioBridge;
class VoiceCall;
}  // namespace valtric::voice
namespace valtric::phone::device {
class DeviceSession;
}  // namespace valtric::phone::device

namespace valtric::phone::viewer {
class PhoneCanvas;
}  // namespace valtric::phone::viewer

namespace valtric::companion::host {

// The phone service as the companion uses it. Called on the main thread.
class CompanionService {
 public:
  virtual ~CompanionService() = default;
  // The pairing record's remote access (Travel) is configured.
  virtual bool hasTailscale() const = 0;
  virtual live::LiveConfig liveConfig() const = 0;
  virtual std::string routeName() const = 0;
  virtual bool travelReady() const = 0;
  virtual bool ready() const = 0;
  virtual std::string status() const = 0;
  virtual bool monitoring() const = 0;
  virtual double lastProbe() const = 0;
  virtual void setLastProbe(double time) = 0;
  virtual bool hasChild() const = 0;
  // The viewer the service shows, none when none.
  virtual std::shared_ptr<phone::viewer::PhoneCanvas> canvas() const = 0;
  virtual void setCanvas(std::shared_ptr<phone::viewer::PhoneCanvas> canvas) = 0;
  virtual void setNextTask(double time) = 0;
  // The refusal kind of a new task or viewer, none when it may start.
  virtual std::optional<std::string> admit() = 0;
  virtual void start(std::optional<std::string> task) = 0;
  // Switches Travel; the completion runs on the main thread with the failure's message, if any.
  virtual void setTravelEnabled(bool wanted, std::function<void(std::optional<std::string> failure)> done) = 0;
  virtual void retryNearby() = 0;
  virtual void noteNearbyPeer(std::optional<std::string> address) = 0;
  virtual void tick(bool force) = 0;
  // Makes sure the phone can be controlled for this link; answers on the main thread.
  virtual void prepareControl(const std::shared_ptr<live::LiveLink>& link, std::function<void(bool)> done) = 0;
  virtual std::shared_ptr<phone::device::DeviceSession> deviceSession() = 0;
  virtual void onWorker(std::function<void()> task) = 0;
  virtual void log(const std::string& text) = 0;
  virtual void shutdown() = 0;
};

// The desktop and the makers the companion uses, each a function so tests can fake it.
struct CompanionSystem {
  // Trusted for Accessibility and allowed to post events.
  std::function<bool()> accessGranted;
  // The usable virtual microphone's identifier, none when there is none.
  std::function<std::optional<std::string>()> microphone;
  // Some process still reads from the virtual microphone of this bridge.
  std::function<bool(voice::AudioBridge&)> anyInputClient;
  // Stops the bridge, restoring the previous default input.
  std::function<void(voice::AudioBridge&)> stopBridge;
  // The running, verified agent app, a new session on it, or none.
  std::function<std::shared_ptr<cli::Session>()> findAgent;
  // Whether the agent session still runs (its application has not terminated).
  std::function<bool(cli::Session&)> agentAlive;
  // The agent's Session menu offers the item.
  std::function<bool(cli::Session&, std::string_view title)> offers;
  std::function<bool(cli::Session&)> pausedForUsage;
  std::function<bool(cli::Session&)> agentIdle;
  // The window server's session says the screen is locked.
  std::function<bool()> desktopLocked;
  // A new server-side live link, not started.
  std::function<std::shared_ptr<live::LiveLink>(live::LiveConfig, live::LiveLink::Callbacks)> makeLink;
  // A new voice session on the link; throws when it cannot be made (the task lock is held).
  std::function<std::shared_ptr<voice::VoiceCall>(const std::shared_ptr<live::LiveLink>&)> makeCall;
  // The developer hand-over of the pairing to a device; throws on failure.
  std::function<void(const live::LiveConfig&, const std::string& target)> deliverPairing;
  // Runs a task off the main thread.
  std::function<void(std::function<void()>)> background;
};

// The companion's windows as its logic drives them: the app, the dashboard panel and the viewer.
class CompanionShell {
 public:
  virtual ~CompanionShell() = default;
  // Makes the app regular, brings the viewer (when one is given) or the panel to the front and
  // activates the app.
  virtual void show(const std::shared_ptr<phone::viewer::PhoneCanvas>& viewer) = 0;
  virtual void hidePanel() = 0;
  virtual bool panelVisible() const = 0;
};

}  // namespace valtric::companion::host
