/*
 * Builds the alert of a failed start directly, with no service running, and compares its texts,
 * icon and only button with the shared wording.
 */
#include "companion/app/companion_launch.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>

#include "companion/core/companion_texts.hpp"
#include "style/orrin_style.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::app {
namespace {

// A second launch meets the running service: the alert says so.
TEST(StartAlert, SaysTheAppCouldNotStartAndWhy) {
  // QMessageBox is a widget, and Qt needs its application object before the first widget is made.
  testing::application();
  auto box = startAlert(std::string(core::CompanionTexts::alreadyRunning));
  EXPECT_EQ(box->text().toStdString(), core::CompanionTexts::couldNotStart);
  EXPECT_EQ(box->informativeText().toStdString(), core::CompanionTexts::alreadyRunning);
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  ASSERT_EQ(box->buttons().size(), 1);
  // The cast gives null for a plain Qt button, so the assertion after it also guards the two reads
  // through this pointer.
  auto* ok = dynamic_cast<style::OrrinButton*>(box->buttons().front());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->text().toStdString(), core::CompanionTexts::okButton);
  EXPECT_TRUE(ok->primary());
  testing::screenshot(box.get(), "start_alert_already_running");
}

}  // namespace
}  // namespace valtric::companion::app
