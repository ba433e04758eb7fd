// A simulated desktop on a virtual clock, installed as the process's desktop
// and main run loop: a local unlocked session with every permission, the
// genuine host app installed (not running), and helpers that put genuine or
// scripted copies of the agent app on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cli/console.hpp"
#include "base/process.hpp"
#include "cli/setup.hpp"
#include "base/waits.hpp"
#include "desktop/model/agent_app.hpp"
#include "desktop/model/simulated_desktop.hpp"
#include "desktop/model/host_app.hpp"
#include "base/virtual_run_loop.hpp"

namespace valtric::test {

using tools::desktop::AgentApp;
using tools::desktop::HostApp;
using tools::desktop::HostLayout;
using tools::desktop::Signature;
using tools::desktop::SimulatedDesktop;

inline constexpr const char* team = "2DE432RUZ2";
inline constexpr const char* hostURL = "/Applications/VuveRUV.app";

class DesktopFixture : public ::testing::Test {
 protected:
  DesktopFixture()
      : model([this] { return loop.virtualClock().now(); }, [this](double s) { loop.virtualClock().advance(s); }) {
    previousLoop_ = base::useMainLoop(&loop);
    previousDesktop_ = platform::useDesktop(&model);
    base::resetInterrupted();
    base::setSubmitted(false);
    cli::resetConsole();
    installHost();
  }

  ~DesktopFixture() override {
    platform::useDesktop(previousDesktop_);
    base::useMainLoop(previousLoop_);
    base::resetInterrupted();
    cli::resetConsole();
  }

  static Signature genuine(const std::string& id) { return Signature{id, team, true}; }

  // A running agent app; `launchTime` 0 has it launched at once.
  std::shared_ptr<AgentApp> agent(double launchTime = 0) {
    auto app = model.launch<AgentApp>(valID, launchTime);
    app->signature = genuine(valID);
    if (launchTime == 0) model.advance();
    return app;
  }

  // The agent app that the host's button starts; its knobs are set by
  // `scriptAgent` before it runs.
  std::function<void(AgentApp&)> scriptAgent;
  double agentLaunchTime = 1.0;
  std::shared_ptr<AgentApp> launchedAgent;

  // Installs the host app's bundle; opening it starts a HostApp with
  // `hostLayout` whose button launches the agent app.
  void installHost() {
    tools::desktop::Bundle bundle;
    bundle.bundleID = std::string(cli::Setup::chatID);
    bundle.url = hostURL;
    bundle.signature = genuine(bundle.bundleID);
    bundle.start = [this] { startHost(); };
    model.install(bundle);
  }

  std::shared_ptr<HostApp> startHost() {
    auto app = model.launch<HostApp>(std::string(cli::Setup::chatID), hostLayout);
    app->signature = hostSignature;
    app->openValtric = [this] {
      launchedAgent = model.launch<AgentApp>(valID, agentLaunchTime);
      launchedAgent->signature = genuine(valID);
      if (scriptAgent) scriptAgent(*launchedAgent);
    };
    host = app;
    return app;
  }

  // Lets virtual time pass with the loop turning.
  void runFor(double seconds) {
    loop.runFor(seconds);
    model.advance();
  }

  std::string valID = cli::SetupSettings{}.valID;
  HostLayout hostLayout;
  Signature hostSignature = genuine(std::string(cli::Setup::chatID));
  std::shared_ptr<HostApp> host;

  base::VirtualRunLoop loop;
  SimulatedDesktop model;

 private:
  base::RunLoop* previousLoop_ = nullptr;
  platform::Desktop* previousDesktop_ = nullptr;
};

}  // namespace valtric::test
