/*
 * Builds the install alert without running it, then checks its texts, the order, roles and
 * emphasis of its buttons, and its background colour in a rendered picture. No click is needed, so
 * the test cannot block on a modal loop.
 */
#include "companion/app/system_services.hpp"

#include <gtest/gtest.h>

#include <QMessageBox>

#include "companion/core/companion_texts.hpp"
#include "style/orrin_style.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::app {
namespace {

// Every window of the companion is dark, the install confirmation included.
TEST(InstallAlert, AsksInTheDarkLookWithInstallFirst) {
  // Qt needs its application object before the first widget is made.
  testing::application();
  auto alert = installAlert();
  EXPECT_EQ(alert->text().toStdString(), core::CompanionTexts::installTitle);
  EXPECT_EQ(alert->informativeText().toStdString(), core::CompanionTexts::installInfo);
  ASSERT_EQ(alert->buttons().size(), 2);
  // A plain QPushButton would give null here and stop the test at the assertion below.
  auto* install = dynamic_cast<style::OrrinButton*>(alert->buttons()[0]);
  auto* later = dynamic_cast<style::OrrinButton*>(alert->buttons()[1]);
  ASSERT_TRUE(install && later);
  EXPECT_EQ(install->text().toStdString(), core::CompanionTexts::installButton);
  EXPECT_TRUE(install->primary());
  EXPECT_EQ(later->text().toStdString(), core::CompanionTexts::laterButton);
  EXPECT_FALSE(later->primary());
  EXPECT_EQ(alert->buttonRole(install), QMessageBox::AcceptRole);
  EXPECT_EQ(alert->buttonRole(later), QMessageBox::RejectRole);
  // The samples lie two pixels inside opposite corners, clear of text and buttons: a width of 400
  // reads x = 397.
  const QImage image = testing::screenshot(alert.get(), "install_alert");
  EXPECT_TRUE(testing::near(image.pixel(2, 2), testing::rgb(style::OrrinStyle::base)));
  EXPECT_TRUE(testing::near(image.pixel(image.width() - 3, image.height() - 3), testing::rgb(style::OrrinStyle::base)));
}

}  // namespace
}  // namespace valtric::companion::app
