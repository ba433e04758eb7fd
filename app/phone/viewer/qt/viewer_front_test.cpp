/*
 * Checks the front test against real Qt windows that are shown, activated, replaced by another and
 * hidden. The second case goes through two canvases, one with a Qt window and one with a fake,
 * under a virtual main loop that has to be put back at the end.
 */
#include "phone/viewer/qt/viewer_front.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "tests/support/qt/qt_test_support.hpp"
#include "phone/viewer/phone_canvas.hpp"
#include "phone/viewer/qt/qt_canvas_window.hpp"
#include "base/virtual_run_loop.hpp"
#include "tests/support/phone/fake_canvas_window.hpp"
#include "tests/support/phone/canvas_session.hpp"
#include "tests/support/phone/scripted_library.hpp"

namespace valtric::phone::viewer::qt {
namespace {

// Shows and activates `window`, waiting for the platform to make it the active one.
void bringForward(QWidget& window) {
  window.show();
  window.activateWindow();
  // A failed ASSERT returns from this helper only; the calling test runs on.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
}

TEST(ViewerFront, OnlyTheActiveShownWindowIsInFront) {
  valtric::testing::application();
  QWidget viewer, other;
  EXPECT_FALSE(windowInFront(nullptr));
  EXPECT_FALSE(windowInFront(&viewer)) << "never shown";
  bringForward(viewer);
  EXPECT_TRUE(windowInFront(&viewer));
  bringForward(other);
  EXPECT_FALSE(windowInFront(&viewer)) << "another window took the front";
  EXPECT_TRUE(windowInFront(&other));
  // Made active again first, so that hiding is what turns the answer to false.
  bringForward(viewer);
  viewer.hide();
  EXPECT_FALSE(windowInFront(&viewer)) << "hidden";
}

// The viewer of a canvas that is never started: nothing reaches the phone.
TEST(ViewerFront, TheViewerCountsOnlyWhenItsQtWindowIsInFront) {
  valtric::testing::application();
  base::VirtualRunLoop loop;
  base::RunLoop* previous = base::useMainLoop(&loop);
  phone::testing::ScriptedLibrary library;
  auto session = phone::testing::scriptedSession(library);
  auto qt = viewer::PhoneCanvas::make(session, std::string("Open Settings"), false,
                                      std::make_unique<phone::viewer::qt::QtCanvasWindow>(900));
  auto fake = viewer::PhoneCanvas::make(session, std::string("Open Settings"), false,
                                        std::make_unique<phone::testing::FakeCanvasWindow>(900));
  EXPECT_FALSE(viewerInFront(*qt)) << "not presented";
  qt->window().present();
  ASSERT_TRUE(QTest::qWaitForWindowActive(static_cast<phone::viewer::qt::QtCanvasWindow&>(qt->window()).widget()));
  EXPECT_TRUE(viewerInFront(*qt));
  QWidget other;
  bringForward(other);
  EXPECT_FALSE(viewerInFront(*qt)) << "another window took the front";
  // Presenting the fake changes nothing, because the cast to QtCanvasWindow fails before activity
  // is looked at.
  fake->window().present();
  EXPECT_FALSE(viewerInFront(*fake)) << "no Qt window";
  // Both canvases go while the virtual loop is still installed, and the previous loop is put back
  // before the local one is destroyed.
  qt.reset();
  fake.reset();
  base::useMainLoop(previous);
  EXPECT_TRUE(library.calls().empty());
}

}  // namespace
}  // namespace valtric::phone::viewer::qt
