// A companion for the phone service to hold: a table of answers that records what the service
// tells it.
#pragma once

#include <string>
#include <vector>

#include "phone/service/phone_service_companion.hpp"

namespace valtric::phone::testing {

// Answers the phone service from plain fields that a test sets, and logs the service's notices in
// `told` in the order they arrive. The const queries leave no trace there.
struct FakeServiceCompanion : service::ServiceCompanion {
  bool call = false, isPreparing = false, isShutting = false, restore = false, busyDashboard = false;
  // How many more times `shutdown` answers that voice remains.
  int voiceRemains = 0;
  // Borrowed, not owned: the test keeps the link alive while the service may ask for it.
  const live::LiveLink* link = nullptr;
  std::vector<std::string> told;

  void present() override { told.push_back("present"); }
  nlohmann::json report() const override {
    // These values are fixed and ignore the fields above: with `call` true, voice still reads
    // idle.
    return {{"wifi_listening", false},  {"remote_listening", false},
            {"usage_paused", false},    {"live_listening", false},
            {"answer_received", false}, {"voice", "idle"},
            {"live_audio", 0},          {"jpeg_frames", 0},
            {"live_signal", 0},         {"live_rtt_ms", 0},
            {"live_driver", "missing"}, {"live_access", false},
            {"live_restoring", false},  {"last_live", ""}};
  }
  void willOpenViewer() override { told.push_back("will open viewer"); }
  void viewerClosed(const std::string& reason, bool manual) override {
    // A reason of "done" gives "viewer closed: done (manual)" or "viewer closed: done (task)".
    told.push_back("viewer closed: " + reason + (manual ? " (manual)" : " (task)"));
  }
  bool shutdown() override {
    told.push_back("shutdown");
    isShutting = true;
    // With voiceRemains at 2 the answers are true, true, then false. `shutting` is already true
    // after the first.
    return voiceRemains-- > 0;
  }
  void end(const std::string& reason) override { told.push_back("end: " + reason); }
  bool hasCall() const override { return call; }
  bool preparing() const override { return isPreparing; }
  bool shutting() const override { return isShutting; }
  bool restorePending() const override { return restore; }
  bool dashboardBusy() const override { return busyDashboard; }
  const live::LiveLink* currentLiveLink() const override { return link; }
};

}  // namespace valtric::phone::testing
