// The window host of a process that shares the stand-in desktop in-process.
#pragma once

#include <memory>

#include "desktop/server/stand_in.hpp"
#include "platform/window_host.hpp"

namespace tools::desktop {

// The window host of a process that shares the stand-in desktop in-process
// (tests): its windows are one WindowApp, and events reach the main run loop
// by `post`, as they would from the server.
class ModelWindowHost final : public WindowHost {
 public:
  explicit ModelWindowHost(StandIn& standIn);
  ~ModelWindowHost() override;

  std::vector<Screen> screens() override;
  std::optional<Point> mouseLocation() override;
  void becomeAccessory() override { accessory = true; }
  RunningApp frontmostApplication() override;
  std::unique_ptr<Window> open(const WindowSpec& layout) override;
  std::unique_ptr<HotKey> registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers, std::uint32_t signature,
                                         std::uint32_t id, bool exclusive) override;

  const std::shared_ptr<WindowApp>& app() const { return app_; }
  bool accessory = false;

 private:
  class ModelWindow;
  class ModelHotKey;

  StandIn& standIn_;
  std::shared_ptr<WindowApp> app_;
  std::shared_ptr<std::map<WindowApp::WindowID, ModelWindow*>> windows_;
};

}  // namespace tools::desktop
