/*
 * Runs the real shell, companion and model over a stub phone service and a virtual main loop. It
 * compares the menu rows and shortcuts with a fixed list, then triggers actions and follows them
 * to the model's state or the service's record. The shell and the companion live in an inner
 * block, so they end before the previous main loop is put back.
 */
#include "companion/qt/companion_shell.hpp"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>

#include "base/virtual_run_loop.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::qt {
namespace {

// A phone service that is there and ready, and records the menu actions that reach it.
struct StillService : host::CompanionService {
  // Holds views, log lines and shutdowns in the order they arrive, so one comparison also shows
  // that nothing else was recorded.
  std::vector<std::string> calls;
  bool hasTailscale() const override { return false; }
  live::LiveConfig liveConfig() const override { return {}; }
  std::string routeName() const override { return "Wi-Fi"; }
  bool travelReady() const override { return false; }
  bool ready() const override { return true; }
  std::string status() const override { return "connected"; }
  bool monitoring() const override { return false; }
  double lastProbe() const override { return 0; }
  void setLastProbe(double) override {}
  bool hasChild() const override { return false; }
  std::shared_ptr<phone::viewer::PhoneCanvas> canvas() const override { return nullptr; }
  void setCanvas(std::shared_ptr<phone::viewer::PhoneCanvas>) override {}
  void setNextTask(double) override {}
  std::optional<std::string> admit() override { return std::nullopt; }
  void start(std::optional<std::string>) override { calls.push_back("view"); }
  void setTravelEnabled(bool, std::function<void(std::optional<std::string>)>) override {}
  void retryNearby() override {}
  void noteNearbyPeer(std::optional<std::string>) override {}
  void tick(bool) override {}
  // Answers at once, inside the call, that control can't be had.
  void prepareControl(const std::shared_ptr<live::LiveLink>&, std::function<void(bool)> done) override { done(false); }
  std::shared_ptr<phone::device::DeviceSession> deviceSession() override { return nullptr; }
  // Runs the task in place, so the test needs no worker thread.
  void onWorker(std::function<void()> task) override { task(); }
  void log(const std::string& text) override { calls.push_back("log " + text); }
  void shutdown() override { calls.push_back("shutdown"); }
};

TEST(CompanionShell, PanelWithTheMenusOfTheApp) {
  testing::application();
  base::VirtualRunLoop loop;
  auto* previous = base::useMainLoop(&loop);
  core::DashboardServices services;
  // The model reads the virtual loop's clock instead of real time.
  services.now = [&] { return loop.clock().now(); };
  auto model = std::make_shared<core::LiveDashboard>(services);
  {
    CompanionShell_Qt shell(model, core::CompanionSettings{}, [](const std::string&) { return false; });
    host::CompanionSystem system;
    system.accessGranted = [] { return false; };
    system.microphone = [] { return std::nullopt; };
    system.findAgent = [] { return nullptr; };
    // With no link made, bind() returns without a listener, and the test runs without a live link.
    system.makeLink = [](live::LiveConfig, live::LiveLink::Callbacks) { return nullptr; };
    auto companion = host::Companion::make(system, shell, model);
    auto service = std::make_shared<StillService>();
    companion->attached = service;
    // This form passes no updater, so the two update rows are absent and five rows remain.
    shell.attach(companion);
    companion->show();
    EXPECT_TRUE(shell.panelVisible());

    auto* bar = shell.panel()->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    const auto menus = bar->actions();
    // Stops the test on failure, because the lines below index both menus.
    ASSERT_EQ(menus.size(), 2);
    std::vector<std::pair<std::string, std::string>> rows;
    for (QAction* a : menus[0]->menu()->actions()) {
      // toString() gives the portable form by default, so the shortcuts read "Ctrl+" on each
      // platform.
      if (!a->isSeparator()) rows.emplace_back(a->text().toStdString(), a->shortcut().toString().toStdString());
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Settings\xE2\x80\xA6", "Ctrl+,"},
                                                                      {"View iPhone", "Ctrl+I"},
                                                                      {"Show Varora Orrin", "Ctrl+0"},
                                                                      {"Close Window", "Ctrl+W"},
                                                                      {"Quit Varora Orrin", "Ctrl+Q"}}));
    EXPECT_EQ(menus[1]->text(), "Edit");
    EXPECT_EQ(menus[1]->menu()->actions().size(), 4);
    menus[0]->menu()->actions()[0]->trigger();
    EXPECT_TRUE(model->state().showingGuide) << "Settings opens the guide";
    // Puts the guide away again, so the screenshot shows the panel without it.
    model->set(&core::DashboardState::showingGuide, false);
    // Lets pending Qt events run before the picture is taken.
    QApplication::processEvents();
    QApplication::processEvents();
    testing::screenshot(shell.panel(), "companion-panel");
    for (QAction* a : menus[0]->menu()->actions()) {
      if (a->text() == "View iPhone" || a->text() == "Quit Varora Orrin") a->trigger();
    }
    // One entry for each triggered row, in menu order: a stray log line or a second start would
    // fail this.
    EXPECT_EQ(service->calls, (std::vector<std::string>{"view", "shutdown"}));
    // Goes through the panel's closeEvent(), which hides the window but keeps the object, so it
    // can still be asked about its visibility.
    shell.panel()->close();
    EXPECT_FALSE(shell.panelVisible()) << "closing hides the panel";
  }
  base::useMainLoop(previous);
}

}  // namespace
}  // namespace valtric::companion::qt
