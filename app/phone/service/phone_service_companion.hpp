// The companion app as the phone service that holds it sees it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace valtric::live {
class LiveLink;
}

namespace valtric::phone::service {

// The Mac app around the service: told when the service's viewer opens and closes, asked for its
// diagnostic keys and to let go of voice before the service shuts down. Main thread only.
class ServiceCompanion {
 public:
  virtual ~ServiceCompanion() = default;
  // Menus, status item, panel and the companion's tick; once the service listens.
  virtual void present() = 0;
  // The companion's diagnostic keys, merged into the status report.
  virtual nlohmann::json report() const = 0;
  virtual void willOpenViewer() = 0;
  virtual void viewerClosed(const std::string& reason, bool manual) = 0;
  // Ends the voice call and the live link; true while a call or a microphone restore remains.
  virtual bool shutdown() = 0;
  // Finishes the voice call in progress with the reason.
  virtual void end(const std::string& reason) = 0;
  // What keeps the service from starting something or from moving the phone to Tailscale.
  virtual bool hasCall() const = 0;
  virtual bool preparing() const = 0;
  virtual bool shutting() const = 0;
  virtual bool restorePending() const = 0;
  // The dashboard is installing the microphone driver or switching remote access.
  virtual bool dashboardBusy() const = 0;
  // The server-side live link waiting for the iPhone app; none when none.
  virtual const live::LiveLink* currentLiveLink() const = 0;
};

}  // namespace valtric::phone::service
