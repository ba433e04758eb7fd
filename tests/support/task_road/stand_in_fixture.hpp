// The stand-in desktop in-process on a virtual clock, installed as the
// process's desktop, window host and main run loop, with the agent's task
// store in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/process.hpp"
#include "base/virtual_run_loop.hpp"
#include "base/waits.hpp"
#include "cli/console.hpp"
#include "desktop/server/model_window_host.hpp"
#include "desktop/server/stand_in.hpp"
#include "tests/support/cli/run_environment.hpp"

namespace valtric::testing {

class StandInFixture : public ::testing::Test {
 protected:
  using AgentScript = tools::desktop::AgentScript;

  StandInFixture() {
    previousLoop_ = base::useMainLoop(&loop);
    base::resetInterrupted();
    base::setSubmitted(false);
    cli::resetConsole();
    base::markRun();
  }

  ~StandInFixture() override {
    platform::useWindowHost(previousHost_);
    platform::useDesktop(previousDesktop_);
    host.reset();
    standIn.reset();
    base::useMainLoop(previousLoop_);
    base::resetInterrupted();
    cli::resetConsole();
  }

  // A script changed by `change`.
  template <class Change>
  static AgentScript script(Change change) {
    AgentScript s;
    change(s);
    return s;
  }

  // Builds the desktop with `script` (its task store under the test's folder).
  void start(AgentScript script = {}) {
    script.tasksFolder = tasksFolder();
    standIn = std::make_unique<tools::desktop::StandIn>([this] { return loop.virtualClock().now(); },
                                                        [this](double s) { loop.virtualClock().advance(s); }, script);
    host = std::make_unique<tools::desktop::ModelWindowHost>(*standIn);
    previousDesktop_ = platform::useDesktop(&standIn->model());
    previousHost_ = platform::useWindowHost(host.get());
  }

  std::filesystem::path tasksFolder() const { return root_ / "Tasks"; }

  platform::RunningApp agentApp() {
    auto list = standIn->model().runningApplications(tools::desktop::StandIn::agentID);
    return list.empty() ? nullptr : list.front();
  }

  void runFor(double seconds) {
    loop.runFor(seconds);
    standIn->model().advance();
  }

  base::VirtualRunLoop loop;
  std::unique_ptr<tools::desktop::StandIn> standIn;
  std::unique_ptr<tools::desktop::ModelWindowHost> host;

 private:
  TemporaryFolder folder_;
  std::filesystem::path root_ = std::filesystem::canonical(folder_.path());
  base::RunLoop* previousLoop_ = nullptr;
  platform::Desktop* previousDesktop_ = nullptr;
  platform::WindowHost* previousHost_ = nullptr;
};

}  // namespace valtric::testing
