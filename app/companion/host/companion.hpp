// The companion app's logic: its fields, its 0.12 s tick and report, the viewer hooks, the
// remote-access switch and the host of the live link to the phone app.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/run_loop.hpp"
#include "companion/core/live_dashboard.hpp"
#include "companion/host/companion_ports.hpp"
#include "live/live_metrics.hpp"
#include "phone/service/phone_service_companion.hpp"
#include "voice/voice_call.hpp"

namespace valtric::phone::video {
class LiveDecoder;
}

namespace valtric::companion::host {

// The companion: the shell around the phone service, the dashboard and the live link. It holds
// the service weakly (the service holds it), owns the live link between voice sessions and at most
// one voice call. Everything here runs on the main thread; the link's callbacks hop there.
class Companion : public core::DashboardOwner,
                  public voice::VoiceHost,
                  public phone::service::ServiceCompanion,
                  public std::enable_shared_from_this<Companion> {
 public:
  static constexpr double tickPeriod = 0.12;
  static constexpr double refreshPeriod = 0.7;
  static constexpr double usagePeriod = 3;

  static std::shared_ptr<Companion> make(CompanionSystem system, CompanionShell& shell,
                                         std::shared_ptr<companion::core::LiveDashboard> model);

  // The phone service that holds this companion.
  std::weak_ptr<CompanionService> attached;

  // The tick and the report.
  void tick();
  nlohmann::json report() const override;
  void deferRestore(std::shared_ptr<voice::AudioBridge> bridge, std::shared_ptr<cli::Session> agent) override;
  std::shared_ptr<cli::Session> activeValtric();
  void updateUsage(bool paused);

  // Hooks of the phone service.
  void willOpenViewer() override;
  void viewerClosed(const std::string& reason, bool manual) override;
  // Starts the tick and the first bind; called once the service listens.
  void present() override;
  // Finishes the call, stops the link and the pending restore; true while something remains.
  bool shutdown() override;
  void end(const std::string& reason) override;
  // The updater's question before it relaunches the app: no while a voice call, its preparation,
  // a pending microphone restore or a viewer exists.
  bool mayRelaunch() const;
  bool dashboardBusy() const override;
  const live::LiveLink* currentLiveLink() const override { return listener_.get(); }

  // Menu and dashboard actions.
  void show();
  void showSettings();
  void viewPhone() override;
  void quit();
  void deliver(const std::string& target);
  void provision(const std::vector<std::string>& arguments);
  void setTravel(bool wanted) override;
  void retryNearby() override;
  void dismissMessage() override;

  // The live-link host.
  void bind();
  void finished(voice::VoiceCall& call, const std::string& reason) override;
  // A JPEG key frame as a picture: portrait, 1 to 806 pixels wide and at most 2400 high.
  static std::optional<platform::Image> jpeg(live::ByteView bytes);

  // DashboardOwner.
  bool hasCall() const override { return call_ != nullptr; }
  void setQrUntil(double time) override { qrUntil_ = time; }
  std::optional<platform::Image> pairingCode() override;
  void setLastReason(std::string text) override { lastReason_ = std::move(text); }

  // VoiceHost.
  std::shared_ptr<phone::device::DeviceSession> deviceSession() override;
  void onWorker(std::function<void()> task) override;
  bool phoneReady() override;
  void log(const std::string& text) override;

  // Fields others read.
  const std::string& lastReason() const { return lastReason_; }
  bool shutting() const override { return shutting_; }
  bool online() const { return online_; }
  bool preparing() const override { return preparing_; }
  bool answersSupported() const { return answersSupported_; }
  double retry() const { return retry_; }
  const std::shared_ptr<live::LiveLink>& listener() const { return listener_; }
  const std::shared_ptr<voice::VoiceCall>& call() const { return call_; }
  bool restorePending() const override { return delayed_.has_value(); }
  // The last link metrics.
  const live::LiveMetrics& stats() const { return stats_; }
  core::LiveDashboard& model() { return *model_; }

 private:
  struct Pictures;
  Companion(CompanionSystem system, CompanionShell& shell, std::shared_ptr<companion::core::LiveDashboard> model);
  double now() const;
  std::shared_ptr<CompanionService> service() const { return attached.lock(); }
  bool viewerShown() const;
  bool restoreWaits();
  void refresh();
  // Runs `act` on the main queue while the companion lives and `link` is still its listener.
  void onMain(const std::weak_ptr<live::LiveLink>& link, std::function<void(Companion&)> act);
  live::LiveLink::Callbacks callbacks(const std::weak_ptr<live::LiveLink>& link, std::shared_ptr<Pictures> pictures);
  void assessProbe(const std::optional<std::string>& peer, std::function<void(live::VoiceReadiness)> answer);
  std::optional<live::VoiceReadiness> agentReadiness();
  void assessReadiness(bool remote, double deadline, std::function<void(live::VoiceReadiness)> answer);
  void connected(const std::shared_ptr<live::LiveLink>& link);
  void accept(const std::shared_ptr<live::LiveLink>& link);
  void reject(const std::shared_ptr<live::LiveLink>& link, const std::string& text);
  void recovery(const std::shared_ptr<live::LiveLink>& link, bool ok);
  void status(const std::shared_ptr<live::LiveLink>& link, const std::string& text);
  void linkEnded(const std::string& reason);
  static void message(const std::weak_ptr<Companion>& self, const std::weak_ptr<live::LiveLink>& link,
                      const std::shared_ptr<Pictures>& pictures, live::LiveKind kind, live::Bytes bytes);

  CompanionSystem system_;
  CompanionShell& shell_;
  std::shared_ptr<companion::core::LiveDashboard> model_;
  std::shared_ptr<live::LiveLink> listener_;
  std::shared_ptr<voice::VoiceCall> call_;
  bool localOnline_ = false;
  bool remoteOnline_ = false;
  bool online_ = false;
  bool shutting_ = false;
  bool quitNoteShown_ = false;  // "Finish voice in Valtric before quitting." and the panel
  bool answersSupported_ = false;
  bool preparing_ = false;
  double retry_ = 0;
  double update_ = 0;
  double qrUntil_ = 0;
  std::optional<std::pair<std::shared_ptr<voice::AudioBridge>, std::shared_ptr<cli::Session>>> delayed_;
  std::string lastReason_;
  std::shared_ptr<cli::Session> observedVal_;
  double nextUsageCheck_ = 0;
  live::LiveMetrics stats_;
  base::RunLoop::Id timer_ = 0;
};

}  // namespace valtric::companion::host
