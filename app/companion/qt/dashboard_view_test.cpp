#include "companion/qt/dashboard_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "base/virtual_run_loop.hpp"
#include "companion/core/companion_texts.hpp"
#include "companion/qt/guide_view.hpp"
#include "live/live_pairing.hpp"
#include "style/orrin_style.hpp"
#include "style/orrin_symbols.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::qt {
namespace {

using ::testing::ElementsAre;
using testing::findShown;
using testing::near;
using testing::rgb;

// The companion as the dashboard's buttons reach it.
struct RecordingOwner : core::DashboardOwner {
  // Holds the calls in order. The fake records them without changing the model, so a test sets by
  // hand whatever state should follow.
  std::vector<std::string> calls;
  bool hasCall() const override { return false; }
  void setQrUntil(double) override {}
  // Built from config, so the pairing test can compare what a scanner reads with the link made
  // from the same values.
  std::optional<platform::Image> pairingCode() override { return live::LivePairing::code(config); }
  void setLastReason(std::string text) override { calls.push_back("reason " + text); }
  void viewPhone() override { calls.push_back("view"); }
  void retryNearby() override { calls.push_back("retry"); }
  void setTravel(bool on) override { calls.push_back(on ? "travel on" : "travel off"); }
  void dismissMessage() override { calls.push_back("dismiss"); }
  live::LiveConfig config{"100.80.1.2", "100.80.1.3", "Studio Mac", "c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlY3I="};
};

class DashboardViewTest : public ::testing::Test {
 protected:
  // Installs the virtual loop before the body creates the model and the view, and keeps the
  // earlier loop for the destructor to put back.
  DashboardViewTest() : previous(base::useMainLoop(&loop)) {
    testing::application();
    core::DashboardServices services;
    services.now = [this] { return loop.clock().now(); };
    // The comma operator records the call and then yields the result, here true.
    services.launchAgent = [this](bool) { return actions.push_back("launch"), true; };
    // Records that the question was asked and answers false.
    services.confirmInstall = [this] { return actions.push_back("confirm"), false; };
    services.installDriver = [] { return std::string(); };
    // Both hand-over functions run the task on the spot, so there are no threads to wait for and
    // the work is finished when the call returns.
    services.background = [](std::function<void()> task) { task(); };
    services.toMain = [](std::function<void()> task) { task(); };
    services.requestPermissions = [this] { actions.push_back("permissions"); };
    // Links opened by the model and by the view go into the same list.
    services.openURL = [this](const std::string& url) { return opened.push_back(url), false; };
    model = std::make_shared<core::LiveDashboard>(services);
    // The model does not keep its owner alive; the fixture's shared pointer does, for the whole
    // test.
    model->owner = owner;
    view = std::make_unique<DashboardView>(model, core::CompanionSettings{},
                                           [this](const std::string& url) { return opened.push_back(url), false; });
    view->show();
  }
  // The view goes first, while the model it must unregister from and the loop are both still in
  // place. The earlier loop is then restored before the loop member is destroyed, so the main loop
  // is not left pointing at a dead object.
  ~DashboardViewTest() override {
    view.reset();
    base::useMainLoop(previous);
  }
  // The first pass can run the queued rebuild, which posts events of its own for the new widgets;
  // the second pass delivers those.
  void settle() {
    QApplication::processEvents();
    QApplication::processEvents();
  }
  // Makes the changes that bring home to its ready state. One settle() at the end is enough, since
  // each queued rebuild reads the state as it then stands.
  void setReady() {
    model->set(&core::DashboardState::online, true);
    model->set(&core::DashboardState::wifi, true);
    model->set(&core::DashboardState::connected, true);
    model->set(&core::DashboardState::route, std::string("Wi-Fi"));
    model->set(&core::DashboardState::ax, true);
    model->set(&core::DashboardState::val, true);
    model->set(&core::DashboardState::mic, std::string("ValtricLiveMicrophone_UID"));
    settle();
  }
  // Looks the widget up afresh on each call. A rebuild replaces the whole screen, so a pointer
  // kept across settle() belongs to the one that was taken away.
  QPushButton* button(const QString& text) { return findShown<QPushButton>(view.get(), text); }
  QLabel* label(const QString& text) { return findShown<QLabel>(view.get(), text); }
  // Settles first, so the picture shows the model's present state and not the one before the last
  // change.
  QImage shot(const std::string& name) {
    settle();
    return testing::screenshot(view.get(), name);
  }

  // Must stay above previous: members are initialised in declaration order, and the initialiser of
  // previous hands out this object's address.
  base::VirtualRunLoop loop;
  base::RunLoop* previous;
  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<core::LiveDashboard> model;
  std::unique_ptr<DashboardView> view;
  std::vector<std::string> actions;
  std::vector<std::string> opened;
};

TEST_F(DashboardViewTest, OfflineShowsTheLocalNetworkHintAndDisablesTheActions) {
  const QImage image = shot("dashboard-offline");
  EXPECT_NE(label("Looking for iPhone"), nullptr);
  EXPECT_NE(label("Check Wi-Fi and Local Network access on this Mac."), nullptr);
  EXPECT_NE(label("Privacy & Security \xE2\x86\x92 Local Network"), nullptr);
  // An assertion and not an expectation, because the next line would click on a null button.
  ASSERT_NE(button("Settings"), nullptr);
  QTest::mouseClick(button("Settings"), Qt::LeftButton);
  EXPECT_THAT(opened, ElementsAre("x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"));
  QTest::mouseClick(button("Retry"), Qt::LeftButton);
  EXPECT_THAT(owner->calls, ElementsAre("retry"));
  EXPECT_FALSE(button("Pair iPhone")->isEnabled());
  EXPECT_FALSE(button("View iPhone")->isEnabled());
  // The panel's base away from the glow, and the checklist card's raised fill between its rows.
  EXPECT_TRUE(near(image.pixel(4, image.height() - 4), rgb(style::OrrinStyle::base)));
  const QWidget* control = label("iPhone control");
  // The label's parent is the row and the row's parent is the card; another widget between them
  // would make this pick the wrong one.
  const QWidget* card = control->parentWidget()->parentWidget();
  // x = 8 lies within the card's 17-pixel left margin, clear of the icons and of the separators,
  // which start at 17 + 38 = 55, so the fill alone is sampled.
  const QPoint inCard = card->mapTo(view.get(), QPoint(8, card->height() / 2));
  EXPECT_TRUE(near(image.pixel(inCard), rgb(style::OrrinStyle::raised)));
}

TEST_F(DashboardViewTest, ReadyStateAndItsButtons) {
  setReady();
  shot("dashboard-ready");
  EXPECT_NE(label("Ready for voice"), nullptr);
  EXPECT_NE(label("Start a live session from your iPhone."), nullptr);
  EXPECT_NE(label("For voice, close the viewer and share the entire iPhone screen with the microphone on."), nullptr);
  EXPECT_EQ(button("Install"), nullptr) << "done rows offer nothing";
  // row() adds this symbol to a done row, so four of them mean that all four rows are done.
  int checks = 0;
  for (auto* symbol : testing::childrenOf<style::SymbolView>(view.get()))
    checks += symbol->name() == "checkmark.circle.fill";
  EXPECT_EQ(checks, 4);
  QTest::mouseClick(button("View iPhone"), Qt::LeftButton);
  EXPECT_THAT(owner->calls, ElementsAre("view"));
}

TEST_F(DashboardViewTest, RowsOfferTheirActions) {
  model->set(&core::DashboardState::online, true);
  settle();
  shot("dashboard-looking");
  QTest::mouseClick(button("Allow"), Qt::LeftButton);
  QTest::mouseClick(button("Open"), Qt::LeftButton);
  QTest::mouseClick(button("Install"), Qt::LeftButton);
  // One entry for each click, in click order: Allow asks for the permissions, Open launches and
  // Install asks for confirmation.
  EXPECT_THAT(actions, ElementsAre("permissions", "launch", "confirm"));
  QTest::mouseClick(button("Help"), Qt::LeftButton);
  // The state changes with the click, but screen() follows at the rebuild, so it is read after
  // settling.
  settle();
  EXPECT_EQ(view->screen(), core::DashboardScreen::guide);
  EXPECT_EQ(model->state().step, core::SetupStep::control);
  EXPECT_NE(label("Allow iPhone control"), nullptr);
}

TEST_F(DashboardViewTest, InstallingAndPreviousDriverAndPause) {
  setReady();
  // Same ready state with a different microphone, which is enough to reopen that row and bring its
  // Install button back.
  model->set(&core::DashboardState::mic, std::string("CorvaleMicrophone_UID"));
  settle();
  shot("dashboard-previous-driver");
  EXPECT_NE(label("Corvale Microphone"), nullptr);
  EXPECT_NE(button("Install"), nullptr);
  model->set(&core::DashboardState::installing, true);
  settle();
  shot("dashboard-installing");
  // The escaped bytes are the UTF-8 form of the ellipsis character.
  ASSERT_NE(button("Installing\xE2\x80\xA6"), nullptr);
  // The width is the row's offerWidth, which the view sets as fixed, so it does not depend on the
  // font.
  EXPECT_EQ(button("Installing\xE2\x80\xA6")->width(), 101);
  EXPECT_FALSE(button("Installing\xE2\x80\xA6")->isEnabled());
  EXPECT_FALSE(button("View iPhone")->isEnabled());
  // Cleared first, so the paused screen is seen without the installing state mixed in.
  model->set(&core::DashboardState::installing, false);
  model->set(&core::DashboardState::paused, true);
  settle();
  shot("dashboard-paused");
  EXPECT_NE(label("Valtric paused"), nullptr);
  EXPECT_NE(label("Review the Usage prompt in Valtric on your Mac."), nullptr);
  EXPECT_NE(button("Review"), nullptr);
}

TEST_F(DashboardViewTest, SessionMessageTakesTheHintAndTheOrbDismissesIt) {
  setReady();
  model->set(&core::DashboardState::note,
             std::string("Viewer closed. Allow a few seconds before starting a voice session."));
  settle();
  shot("dashboard-message");
  EXPECT_NE(label("Viewer closed. Allow a few seconds before starting a voice session."), nullptr);
  // The orb has no text of its own, so it is found by its accessible name.
  QPushButton* orb = button("Dismiss session message");
  ASSERT_NE(orb, nullptr);
  // Accessibility sees the orb's button while a message waits, and not without one.
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(orb);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->role(), QAccessible::Button);
  EXPECT_EQ(element->text(QAccessible::Name), "Dismiss session message");
  EXPECT_FALSE(element->state().invisible);
  model->set(&core::DashboardState::note, std::string());
  settle();
  // With no message the button is still there and still found; the difference is the invisible
  // flag its accessible element now reports. It has to be fetched again because the flag is fixed
  // when the button is built.
  QPushButton* quiet = button("Dismiss session message");
  ASSERT_NE(quiet, nullptr);
  EXPECT_TRUE(QAccessible::queryAccessibleInterface(quiet)->state().invisible);
  model->set(&core::DashboardState::note,
             std::string("Viewer closed. Allow a few seconds before starting a voice session."));
  settle();
  orb = button("Dismiss session message");
  // The corner of the square lies outside the circle, so nothing may be recorded. The next click
  // gives no position and lands in the centre, which counts.
  QTest::mouseClick(orb, Qt::LeftButton, {}, QPoint(2, 2));
  EXPECT_TRUE(owner->calls.empty()) << "outside the circle";
  QTest::mouseClick(orb, Qt::LeftButton);
  EXPECT_THAT(owner->calls, ElementsAre("dismiss"));
}

TEST_F(DashboardViewTest, PairingCodeReadsBackToTheLinkAndDoneHidesIt) {
  model->set(&core::DashboardState::online, true);
  model->set(&core::DashboardState::showingGuide, true);
  settle();
  // The guide is open, so home's button is absent and Dashboard is clicked, which closes the
  // guide. Otherwise the last check would find the guide instead of home once the code is gone.
  QTest::mouseClick(button("Setup guide") ? button("Setup guide") : button("Dashboard"), Qt::LeftButton);
  model->pair();
  settle();
  EXPECT_EQ(view->screen(), core::DashboardScreen::pairing);
  const QImage image = shot("dashboard-pairing");
  // Reads the code from the screenshot itself, so size, sharpness and white rim are tested along
  // with the content. The scanner's output ends in a newline.
  EXPECT_EQ(testing::zbarRead(image, "dashboard-pairing"), live::LivePairing::link(owner->config) + "\n");
  EXPECT_NE(label("Pair your iPhone"), nullptr);
  QTest::mouseClick(button("Get the iPhone app"), Qt::LeftButton);
  EXPECT_THAT(opened, ElementsAre("https://orrin.valtric.app/download#iphone"));
  QTest::mouseClick(button("Done"), Qt::LeftButton);
  settle();
  // Done clears the code in the model; the return to home follows from that at the rebuild.
  EXPECT_FALSE(model->state().qr);
  EXPECT_EQ(view->screen(), core::DashboardScreen::home);
}

// Both conditions hold at once here, and the code takes precedence. It is set directly, without
// going through pair().
TEST_F(DashboardViewTest, PairingCodeWinsOverTheGuide) {
  model->set(&core::DashboardState::showingGuide, true);
  model->setQr(owner->pairingCode());
  settle();
  EXPECT_EQ(view->screen(), core::DashboardScreen::pairing);
}

TEST_F(DashboardViewTest, GuideWalksTheStepsAndEveryStepIsShown) {
  model->set(&core::DashboardState::showingGuide, true);
  settle();
  // There is no step before the first, so Back is disabled.
  EXPECT_FALSE(button("Back")->isEnabled());
  for (core::SetupStep step : core::allSetupSteps) {
    // Settles at the top of each round, so the click that ended the previous round has been drawn
    // before this step is checked.
    settle();
    EXPECT_EQ(model->state().step, step);
    ASSERT_NE(label(QString::fromUtf8(title(step).data(), qsizetype(title(step).size()))), nullptr);
    EXPECT_NE(button(QString::fromStdString(core::stepMenuTitle(step))), nullptr);
    // Step ids start at 0 and the file names at 1.
    shot("guide-step-" + std::to_string(id(step) + 1));
    // The last step has Done in place of Next, and clicking it closes the guide.
    QTest::mouseClick(button(step == core::SetupStep::remote ? "Done" : "Next"), Qt::LeftButton);
  }
  settle();
  EXPECT_FALSE(model->state().showingGuide) << "Done closes the guide";
  EXPECT_EQ(model->state().step, core::SetupStep::remote) << "the step survives";
}

TEST_F(DashboardViewTest, GuideRemoteSectionStates) {
  model->set(&core::DashboardState::showingGuide, true);
  model->set(&core::DashboardState::step, core::SetupStep::remote);
  model->set(&core::DashboardState::online, true);
  settle();
  shot("guide-remote-off");
  EXPECT_EQ(button("Away from home"), nullptr);
  QTest::mouseClick(button("Enable remote access"), Qt::LeftButton);
  // The click above only reached the recording owner, so the test sets the switching state itself.
  model->set(&core::DashboardState::travel, true);
  model->set(&core::DashboardState::remote, true);
  model->set(&core::DashboardState::travelBusy, true);
  settle();
  shot("guide-remote-switching");
  // Both buttons are locked while the switch is under way.
  EXPECT_FALSE(button("Updating\xE2\x80\xA6")->isEnabled());
  EXPECT_FALSE(button("Retry")->isEnabled());
  model->set(&core::DashboardState::travelBusy, false);
  model->set(&core::DashboardState::travelReady, true);
  model->set(&core::DashboardState::travelNote, std::string(core::CompanionTexts::remoteEnabled));
  settle();
  shot("guide-remote-on-tailscale-only");
  EXPECT_NE(label("Wi-Fi discovery is unavailable. Check Local Network access on your Mac."), nullptr);
  EXPECT_NE(label("Remote access enabled. Scan the updated code on your iPhone."), nullptr);
  QTest::mouseClick(button("Retry"), Qt::LeftButton);
  // With Wi-Fi found and the note cleared, the line changes from the warning to the plain
  // connected message.
  model->set(&core::DashboardState::wifi, true);
  model->set(&core::DashboardState::travelNote, std::string());
  settle();
  shot("guide-remote-connected");
  EXPECT_NE(label("Connected via Tailscale"), nullptr);
  QTest::mouseClick(button("Disable remote access"), Qt::LeftButton);
  QTest::mouseClick(button("Get Tailscale"), Qt::LeftButton);
  // Covers the whole test: the two clicks on the remote access button with one Retry between them.
  EXPECT_THAT(owner->calls, ElementsAre("travel on", "retry", "travel off"));
  EXPECT_THAT(opened, ElementsAre("https://tailscale.com/download/mac"));
}

TEST_F(DashboardViewTest, GuideMenuAndEscape) {
  model->set(&core::DashboardState::showingGuide, true);
  settle();
  QPushButton* menu = button("Step 1 of 9");
  ASSERT_NE(menu, nullptr);
  // Stops the test here if the count differs, because the loop below indexes nine entries.
  ASSERT_EQ(menu->menu()->actions().size(), 9);
  // Each step with its title and its symbol.
  for (int i = 0; i < 9; ++i) {
    const auto step = core::allSetupSteps[i];
    QAction* item = menu->menu()->actions()[i];
    EXPECT_EQ(item->text().toStdString(), core::title(step));
    ASSERT_FALSE(item->icon().isNull()) << i;
    // Icons have no comparison of their own, so both are drawn at the same size and compared as
    // images.
    EXPECT_EQ(item->icon().pixmap(32).toImage(),
              style::symbolIcon(core::symbol(step), 32, Qt::white).pixmap(32).toImage())
        << core::symbol(step);
  }
  // popup() returns at once, unlike exec(), so the test can go on and photograph the open menu.
  menu->menu()->popup(menu->mapToGlobal(QPoint(0, menu->height())));
  settle();
  const QImage shown = testing::screenshot(menu->menu(), "guide-step-menu");
  // Samples near the right edge at half height, away from the item texts, to see the menu's own
  // fill.
  EXPECT_TRUE(near(shown.pixel(shown.width() - 4, shown.height() / 2), rgb(style::OrrinStyle::raised))) << "dark";
  menu->menu()->hide();
  // Index 5 is the sixth step. Triggering the action selects it without the mouse, so the menu can
  // already be closed.
  menu->menu()->actions()[5]->trigger();
  settle();
  EXPECT_EQ(model->state().step, core::SetupStep::share);
  QTest::mouseClick(button("Away from home"), Qt::LeftButton);
  settle();
  EXPECT_EQ(model->state().step, core::SetupStep::remote);
  QTest::mouseClick(button("Back"), Qt::LeftButton);
  settle();
  // Back goes to the step before remote in the fixed order, and not to share, where the jump came
  // from.
  EXPECT_EQ(model->state().step, core::SetupStep::shortcut);
  QTest::mouseClick(button("Dashboard"), Qt::LeftButton);
  settle();
  EXPECT_FALSE(model->state().showingGuide);
}

}  // namespace
}  // namespace valtric::companion::qt
