/*
 * Drives a SimulatedDesktop with a clock that the tests move by hand, so launches, window changes
 * and input happen at chosen moments without real waiting. A test changes t and then asks the
 * model something; that request, or a call to advance(), makes the due changes take effect. The
 * cases cover the schedule, opening and signing of applications, hit tests, clicks, the life of
 * window elements and the delivery of keys.
 */
#include "desktop/model/simulated_desktop.hpp"

#include <gtest/gtest.h>

#include "desktop/model/agent_app.hpp"
#include "desktop/model/host_app.hpp"

namespace tools::desktop {
namespace {

class SimulatedDesktopTest : public ::testing::Test {
 protected:
  // Declared before model because members are built in order and the model's clock function reads
  // it.
  double t = 100;
  // The first function tells the time and the second passes it by adding to t, so time spent
  // inside the model costs no real time.
  SimulatedDesktop model{[this] { return t; }, [this](double s) { t += s; }};

  std::optional<AXValue> read(const Element& e, const std::string& name) { return e->attribute(name); }
};

TEST_F(SimulatedDesktopTest, ScheduledChangesApplyInTimeOrderAtTheNextRequest) {
  std::vector<int> order;
  // Entered out of order: the change due at 102 comes before the two due at 101, and those two
  // must keep their order of entry.
  model.schedule(2, [&] { order.push_back(3); });
  model.schedule(1, [&] { order.push_back(1); });
  model.schedule(1, [&] { order.push_back(2); });
  // At 101.5 the two changes due at 101 are ripe, while the one due at 102 has to wait.
  t += 1.5;
  EXPECT_TRUE(order.empty());  // nothing happens until someone asks
  model.runningApplications("x");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  t += 1;
  model.advance();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(SimulatedDesktopTest, OpeningARunningApplicationActivatesItInsteadOfStartingAnother) {
  int starts = 0;
  // The start function counts its calls, which tells a second launch apart from a mere activation.
  model.install(Bundle{"org.example.a", "/Applications/A.app", Signature{"org.example.a", "2DE432RUZ2"},
                       [&] { ++starts, model.launch<SimApp>("org.example.a"); }});
  auto first = model.openApplication("/Applications/A.app");
  EXPECT_FALSE(first->completed());
  // No advance() follows the clock here, so asking the request for its outcome must itself bring
  // the due start about.
  t += 1;
  EXPECT_TRUE(first->succeeded());
  auto second = model.openApplication("/Applications/A.app");
  t += 1;
  EXPECT_TRUE(second->succeeded());
  EXPECT_EQ(starts, 1);
  EXPECT_TRUE(model.runningApplications("org.example.a").front()->isActive());

  // A path that was never installed still completes, but as a failure, so a caller polling
  // completed() gets an end.
  auto unknown = model.openApplication("/Applications/None.app");
  t += 1;
  EXPECT_TRUE(unknown->completed());
  EXPECT_FALSE(unknown->succeeded());
}

TEST_F(SimulatedDesktopTest, SignatureQuestionsWithoutAnAnswerAreNo) {
  auto app = model.launch<SimApp>("org.example.a");
  app->signature = Signature{"org.example.a", "2DE432RUZ2"};
  // A null start function will do, since this bundle is checked but not opened.
  model.install(Bundle{"org.example.a", "/A.app", Signature{"org.example.a", "2DE432RUZ2"}, nullptr});
  const auto req = model.compile(requirementText("org.example.a", "2DE432RUZ2"));
  ASSERT_TRUE(req);
  EXPECT_TRUE(model.checkRunning(app->pid(), *req));
  EXPECT_TRUE(model.checkBundle("/A.app", *req));
  EXPECT_FALSE(model.checkRunning(app->pid() + 1000, *req));
  EXPECT_FALSE(model.checkBundle("/B.app", *req));
  const auto other = model.compile(requirementText("org.example.b", "2DE432RUZ2"));
  EXPECT_FALSE(model.checkRunning(app->pid(), *other));
  // With signing off, compile() yields nothing, and even a requirement compiled earlier no longer
  // passes.
  model.signingWorks = false;
  EXPECT_FALSE(model.compile(requirementText("org.example.a", "2DE432RUZ2")));
  EXPECT_FALSE(model.checkBundle("/A.app", *req));
  model.signingWorks = true;
  // The app object still tells its old pid after quitting, but that pid no longer counts as
  // running.
  app->quit();
  EXPECT_FALSE(model.checkRunning(app->pid(), *req));
}

TEST_F(SimulatedDesktopTest, HitTestsSeeOnlyTheFrontmostApplication) {
  HostLayout layout;
  layout.buttonAfter = 0;
  auto host = model.launch<HostApp>("vor.uzezid.urivo", layout);
  model.advance();
  // Ten in from the button's origin on both axes, which lands on the button.
  const Point centre{layout.buttonAt.x + 10, layout.buttonAt.y + 10};
  auto screen = model.systemWide();
  EXPECT_EQ(screen->elementAtPosition(centre), nullptr);  // not frontmost
  host->activate();
  auto hit = screen->elementAtPosition(centre);
  ASSERT_TRUE(hit);
  EXPECT_EQ(read(hit, "AXTitle").value(), AXValue{std::string("Open Valtric")});
  EXPECT_EQ(hit->processIdentifier(), host->pid());
  host->setHidden(true);
  EXPECT_EQ(screen->elementAtPosition(centre), nullptr);
}

TEST_F(SimulatedDesktopTest, AClickPressesOnlyWhenDownAndUpMeet) {
  HostLayout layout;
  layout.buttonAfter = 0;
  auto host = model.launch<HostApp>("vor.uzezid.urivo", layout);
  model.advance();
  host->activate();
  const Point centre{layout.buttonAt.x + 10, layout.buttonAt.y + 10};
  auto down = *model.mouseEvent(MouseEventType::leftDown, centre);
  // The release lands 50 to the right of the press, off the button, as when a person drags away to
  // cancel.
  auto up = *model.mouseEvent(MouseEventType::leftUp, Point{centre.x + 50, centre.y});
  up.clickCount = down.clickCount = 1;
  model.postToSystem(down);
  model.postToSystem(up);
  EXPECT_EQ(host->presses, 0);
  up.location = centre;
  model.postToSystem(down);
  model.postToSystem(up);
  EXPECT_EQ(host->presses, 1);
}

TEST_F(SimulatedDesktopTest, AClosedWindowsElementsStopAnswering) {
  auto agent = model.launch<AgentApp>("vor.avovud.ude.zoze", 0.0);
  model.advance();
  auto windows = read(model.application(agent->pid()), "AXWindows");
  ASSERT_TRUE(windows);
  // The reference points into the value held by windows, so windows must outlive it.
  const auto& list = std::get<ElementList>(*windows);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(read(list[0], "AXTitle"));
  agent->hideLauncher();
  EXPECT_FALSE(read(list[0], "AXTitle"));
  agent->showLauncher();
  EXPECT_FALSE(read(list[0], "AXTitle"));  // a new window, not the old one
}

TEST_F(SimulatedDesktopTest, KeysReachOnlyTheFocusedComposerOfARunningApp) {
  auto agent = model.launch<AgentApp>("vor.avovud.ude.zoze", 0.0);
  model.advance();
  KeyEvent key{0, true, 0, u"hi"};
  model.postToProcess(agent->pid(), key);
  EXPECT_EQ(agent->draft(), "");  // not focused yet
  agent->activate();
  model.postToProcess(agent->pid(), key);
  EXPECT_EQ(agent->draft(), "hi");
  agent->quit();
  model.postToProcess(agent->pid(), key);
  // The log counts what was posted, not what arrived: three posts, of which one changed the draft.
  EXPECT_EQ(model.postedKeys.size(), 3u);
  EXPECT_EQ(agent->draft(), "hi");
}

}  // namespace
}  // namespace tools::desktop
