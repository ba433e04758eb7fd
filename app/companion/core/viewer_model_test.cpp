/*
 * Checks the viewer model's start state, its change notifications and the lifetime of its notices,
 * on a virtual clock that replaces the main loop and is put back after each test.
 */
#include "companion/core/viewer_model.hpp"

#include <gtest/gtest.h>

#include "platform/virtual_run_loop.hpp"

namespace valtric::companion {
namespace {

class ViewerModelTest : public ::testing::Test {
 protected:
  ViewerModelTest() : previous(platform::useMainLoop(&loop)) {}
  ~ViewerModelTest() override { platform::useMainLoop(previous); }
  platform::VirtualRunLoop loop;
  platform::RunLoop* previous;
  std::shared_ptr<ViewerModel> model = std::make_shared<ViewerModel>();
};

TEST_F(ViewerModelTest, StartsConnectingAndDisabled) {
  EXPECT_EQ(model->status(), "Connecting\u2026");
  EXPECT_EQ(model->counter(), "");
  EXPECT_FALSE(model->enabled());
}

TEST_F(ViewerModelTest, ObserversHearEachChangeOnce) {
  int changes = 0;
  const auto id = model->observe([&] { ++changes; });
  model->setStatus("Connected");
  // The same text again is no change, so observers stay silent.
  model->setStatus("Connected");
  model->setEnabled(true);
  model->unobserve(id);
  // Comes after unobserve(), so the count stays at 2: one for the status and one for `enabled`.
  model->setCounter("1 action");
  EXPECT_EQ(changes, 2);
}

TEST_F(ViewerModelTest, NoticeClearsAfterFourSecondsUnlessReplaced) {
  model->notify("Use up to 500 US keyboard characters.");
  loop.runFor(3.9);
  EXPECT_EQ(model->error(), "Use up to 500 US keyboard characters.");
  // Now at 4.1 s, just past the 4 s limit; the check before was at 3.9 s.
  loop.runFor(0.2);
  EXPECT_EQ(model->error(), "");
  model->notify("first");
  loop.runFor(2);
  model->notify("second");
  loop.runFor(2.5);
  // 4.5 s after "first" and 2.5 s after "second": the first timer has fired and found another
  // text.
  EXPECT_EQ(model->error(), "second") << "the first notice's timer leaves the second alone";
  loop.runFor(2);
  // 4.5 s after "second", so its own timer has cleared it.
  EXPECT_EQ(model->error(), "");
}

TEST_F(ViewerModelTest, NoticeTimerOutlivingTheModelDoesNothing) {
  model->notify("gone");
  model.reset();
  // Passes if the timer fires at 4 s without touching the destroyed model.
  loop.runFor(5);
}

}  // namespace
}  // namespace valtric::companion
