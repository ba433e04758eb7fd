// The dashboard's model: what the dashboard panel and the set-up guide show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/observable.hpp"
#include "companion/core/setup_step.hpp"
#include "platform/image.hpp"

namespace valtric::companion::core {

// The state the dashboard shows. The companion writes it; the views only read it.
struct DashboardState {
  std::string route = "Waiting for Wi-Fi";
  bool travel = false;
  bool travelReady = false;
  bool travelBusy = false;
  std::string travelNote;
  SetupStep step = SetupStep::network;
  bool wifi = false;
  bool remote = false;
  bool online = false;
  bool connected = false;
  bool ax = false;
  bool val = false;
  bool paused = false;
  std::string mic;
  std::string note;
  std::optional<platform::Image> qr;
  bool showingGuide = false;
  bool installing = false;

  // A voice session can start from the phone.
  bool ready() const { return online && connected && ax && !mic.empty() && val && !paused; }
};

// What the model's actions need of the companion that owns it.
class DashboardOwner {
 public:
  virtual ~DashboardOwner() = default;
  virtual bool hasCall() const = 0;
  virtual void setQrUntil(double time) = 0;
  // The pairing QR code of the phone service's live configuration; none when it cannot be made.
  virtual std::optional<platform::Image> pairingCode() = 0;
  virtual void setLastReason(std::string text) = 0;
  // The views' actions that reach the companion.
  virtual void viewPhone() = 0;
  virtual void retryNearby() = 0;
  virtual void setTravel(bool wanted) = 0;
  // The orb's dismiss: empties the session message unless a call or a microphone restore runs.
  virtual void dismissMessage() = 0;
};

// The outside world the model's actions reach; each has a standard form and a fake in tests.
struct DashboardServices {
  std::function<double()> now;
  // Finds, verifies and (when closed) launches the agent app, waiting for a new one to settle,
  // and brings it forward when `paused`. False when any of it fails.
  std::function<bool(bool paused)> launchAgent;
  // The modal "Install Valtric Microphone?" alert: true when "Install" was chosen.
  std::function<bool()> confirmInstall;
  // Installs the microphone driver; the error's description, or empty on success. Runs on
  // `background`, never on the main thread.
  std::function<std::string()> installDriver;
  // Runs a task on a background queue; `toMain` hands a task back to the main thread.
  std::function<void(std::function<void()>)> background;
  std::function<void(std::function<void()>)> toMain;
  // Asks for Accessibility and event posting with prompting; failures are ignored.
  std::function<void()> requestPermissions;
  // Opens a System Settings pane; false when nothing opened.
  std::function<bool(const std::string& url)> openURL;
};

// The dashboard's observable model: one for the whole run of the app, written on the main thread.
class LiveDashboard : public base::Observable, public std::enable_shared_from_this<LiveDashboard> {
 public:
  static constexpr double pairingSeconds = 60;

  explicit LiveDashboard(DashboardServices services);
  LiveDashboard(const LiveDashboard&) = delete;
  LiveDashboard& operator=(const LiveDashboard&) = delete;

  const DashboardState& state() const { return state_; }
  bool ready() const { return state_.ready(); }

  // Stores one field; the observers hear of it when it changed.
  template <typename T>
  void set(T DashboardState::*field, T value) {
    change(state_.*field, std::move(value));
  }

  // Shows the pairing code, or none; every new code counts as a change.
  void setQr(std::optional<platform::Image> code);

  std::weak_ptr<DashboardOwner> owner;

  // Shows a fresh pairing code for `pairingSeconds`.
  void pair();
  // Opens the agent app, or brings it forward while it is paused.
  void launch();
  // Asks to confirm, then installs the microphone driver in the background.
  void install();
  // Asks for the permissions and opens the Accessibility pane.
  void grant();

 private:
  DashboardServices services_;
  DashboardState state_;
};

}  // namespace valtric::companion::core
