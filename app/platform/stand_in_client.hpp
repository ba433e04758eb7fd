// The Linux layer of the desktop services: a client of the stand-in desktop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/desktop.hpp"
#include "platform/window_host.hpp"

namespace valtric::platform {

class StandInLink;

// The stand-in desktop reached over its Unix socket: every platform question
// is one request to the server. When the server goes away every question is
// answered "no", as on a machine without a desktop session.
class StandInClient final : public Desktop, public WindowHost {
 public:
  // How long a server may take to answer the greeting, in seconds.
  static constexpr double greetingLimit = 10;

  // None when no stand-in desktop answers at `path` within `limit` seconds, or before `giveUp`
  // says to stop waiting (the main run loop turns meanwhile, so its signal handlers run).
  static std::unique_ptr<StandInClient> connect(const std::filesystem::path& path, double limit = greetingLimit,
                                                const std::function<bool()>& giveUp = {});
  ~StandInClient() override;

  Accessibility& accessibility() override;
  Workspace& workspace() override;
  CodeSigning& codeSigning() override;
  SessionPermissions& session() override;
  EventPoster& events() override;

  std::vector<Screen> screens() override;
  std::optional<Point> mouseLocation() override;
  void becomeAccessory() override;
  RunningApp frontmostApplication() override;
  std::unique_ptr<Window> open(const WindowSpec& layout) override;
  std::unique_ptr<HotKey> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                         std::uint32_t id, bool exclusive) override;

 private:
  class Services;
  explicit StandInClient(std::shared_ptr<StandInLink> link);

  std::shared_ptr<StandInLink> link_;
  std::unique_ptr<Services> services_;
};

// Puts the stand-in desktop behind `currentDesktop` and `currentWindowHost`
// when one answers at its socket in the runtime folder; otherwise leaves the
// desktop without a session in place. Does nothing when a desktop is
// installed already. The greeting is waited for as `StandInClient::connect` does. Returns whether
// the stand-in desktop is in use.
bool useStandInDesktop(double limit = StandInClient::greetingLimit, const std::function<bool()>& giveUp = {});

}  // namespace valtric::platform
