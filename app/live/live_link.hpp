// The live link: the reconnecting two-connection link to the iPhone app.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "live/link_time.hpp"
#include "live/live_config.hpp"
#include "live/live_kind.hpp"
#include "live/live_metrics.hpp"
#include "live/voice_readiness.hpp"
#include "platform/dnssd/dnssd.hpp"

namespace valtric::live {

// Where the live link listens. The defaults are the system's; tests listen
// on any free port and take connections over loopback too.
struct LiveListening {
  std::uint16_t nearbyPort = 8423;
  std::uint16_t tailscalePort = 8422;
  bool allowLoopback = false;
};

// The Mac's end of the live link to the phone app: it listens on the local
// network and, for a Tailscale pairing, on the Mac's Tailscale address,
// answers probes, forms one session of two TLS connections (control and
// pictures), hands received frames to its host, sends the host's frames
// through two bounded outboxes, watches both pipes and bridges a short
// interruption when the phone declared the session resumable. One link
// serves one session; once it has ended it is spent.
//
// All state lives on the link's own queue; every callback is called there.
class LiveLink {
 public:
  struct Callbacks {
    // Wi-Fi route available, Tailscale route available.
    std::function<void(bool, bool)> onRoutes;
    // A probe arrived (the Wi-Fi peer's address or none); the reply may be
    // called later from any thread.
    std::function<void(std::optional<std::string>, std::function<void(VoiceReadiness)>)> assessProbe;
    std::function<void()> onConnected;
    // False when a recovery starts, true when the phone has re-joined.
    std::function<void(bool)> onRecovery;
    std::function<void(LiveKind, Bytes)> onMessage;
    std::function<void(LiveMetrics)> onMetrics;
    std::function<void(std::string)> onEnd;
  };

  static constexpr double recoveryWindow = 15;
  static constexpr std::string_view recovering = "Reconnecting\u2026";
  static constexpr std::string_view recoveryFailed = "Couldn\u2019t reconnect. Check both devices and start again.";
  static std::string unreachable(bool remote);

  LiveLink(LiveConfig config, Callbacks callbacks, LinkTime& time = systemLinkTime(), LiveListening listening = {},
           platform::dnssd::DnsSd& dnssd = platform::dnssd::systemDnsSd());
  // Closes everything without calling back.
  ~LiveLink();
  LiveLink(const LiveLink&) = delete;
  LiveLink& operator=(const LiveLink&) = delete;

  void start();
  // Any thread. Frames over their limit or refused by the outboxes are
  // dropped; `end` stops the link instead.
  void send(LiveKind kind, Bytes payload);
  void stop();
  void reconnect();

  // Set before onConnected is called; safe from any thread.
  std::optional<std::string> localPeer() const;
  bool usingTailscale() const;
  // The Wi-Fi listener's port once it listens, else 0.
  std::uint16_t nearbyPort() const;

  struct State;

 private:
  struct Queue;
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<State> state_;
};

}  // namespace valtric::live
