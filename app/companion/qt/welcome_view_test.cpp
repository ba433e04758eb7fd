/*
 * Tests the welcome dialog by rendering it, searching its visible widgets and sending real clicks
 * and keys. Three tests build the view directly and check which header, title and message it
 * chose; the last goes through present() and its nested event loop. The first test also decodes
 * the QR code from the screenshot, which covers the path from the settings' download page to the
 * drawn pixels.
 */
#include "companion/qt/welcome_view.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "live/live_pairing.hpp"
#include "style/orrin_style.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::qt {
namespace {

using testing::findShown;

// The production code maker, so that the screenshot holds a code that can be decoded.
WelcomeView::QrMaker qr = [](const std::string& text) { return live::LivePairing::qrImage(text); };

TEST(WelcomeView, FirstStartShowsTheDownloadCode) {
  testing::application();
  std::vector<std::string> opened;
  // Records the address instead of opening a browser.
  WelcomeView view(std::nullopt, core::CompanionSettings{}, qr, [&](const std::string& url) {
    opened.push_back(url);
    return false;
  });
  const QImage image = testing::screenshot(&view, "welcome-first-start");
  EXPECT_TRUE(view.showsCode());
  // Reading the code back from the screenshot shows that its size, border and sharpness are good
  // enough to scan, which showsCode() alone cannot tell.
  EXPECT_EQ(testing::zbarRead(image, "welcome"), "https://orrin.valtric.app/download#iphone\n");
  EXPECT_NE(findShown<QLabel>(&view, "Meet Varora Orrin"), nullptr);
  EXPECT_NE(findShown<QLabel>(&view,
                              "Scan with your iPhone camera to get Varora Orrin on TestFlight. Already "
                              "installed? Pair below."),
            nullptr);
  EXPECT_EQ(testing::childrenOf<style::VoiceOrb>(&view).size(), 0u);
  // The link must lead to the same page as the code.
  QTest::mouseClick(findShown<QPushButton>(&view, "Get the iPhone app on TestFlight"), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{"https://orrin.valtric.app/download#iphone"});
  EXPECT_FALSE(view.windowFlags() & Qt::WindowCloseButtonHint);
  // The pixel at 3, 3 lies inside the margins of 42 and 28, where no child widget draws, so it
  // shows the fill from paintEvent().
  EXPECT_TRUE(testing::near(image.pixel(3, 3), testing::rgb(style::OrrinStyle::base)));
}

TEST(WelcomeView, RetryShowsTheOrbAndTheIssue) {
  testing::application();
  // A working code maker is passed on purpose: the orb must appear because of the issue, not for
  // want of a code. The opener can be null as the link is never clicked.
  WelcomeView view(std::string("The phone refused the pairing."), core::CompanionSettings{}, qr, nullptr);
  const QImage image = testing::screenshot(&view, "welcome-retry");
  EXPECT_FALSE(view.showsCode());
  EXPECT_EQ(testing::zbarRead(image, "welcome-retry"), "");
  // The escaped bytes are the UTF-8 form of the curly apostrophe, U+2019. The escape stops before
  // the s, which is not a hex digit.
  EXPECT_NE(findShown<QLabel>(&view, "Let\xE2\x80\x99s reconnect"), nullptr);
  EXPECT_NE(findShown<QLabel>(&view, "The phone refused the pairing."), nullptr);
  EXPECT_EQ(testing::childrenOf<style::VoiceOrb>(&view).size(), 1u);
}

// Without an issue the welcome title stays, even though the header shows the orb as on a retry.
TEST(WelcomeView, NoCodeFallsBackToTheOrb) {
  testing::application();
  WelcomeView view(
      std::nullopt, core::CompanionSettings{}, [](const std::string&) { return std::nullopt; }, nullptr);
  EXPECT_FALSE(view.showsCode());
  EXPECT_EQ(testing::childrenOf<style::VoiceOrb>(&view).size(), 1u);
  EXPECT_NE(findShown<QLabel>(&view, "Meet Varora Orrin"), nullptr);
}

TEST(WelcomeView, ReturnPairsAndEscapeQuits) {
  testing::application();
  for (auto [key, expected] : {std::pair{Qt::Key_Return, true}, std::pair{Qt::Key_Escape, false}}) {
    // present() blocks in exec(), so the key press is queued beforehand and delivered by the
    // dialog's own event loop. The init capture copies the key, because C++17 does not let a
    // lambda capture a structured binding by name.
    QTimer::singleShot(0, [key = key] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      QTest::keyClick(modal, key);
    });
    EXPECT_EQ(WelcomeView::present(std::nullopt, core::CompanionSettings{}, qr, nullptr), expected);
  }
}

}  // namespace
}  // namespace valtric::companion::qt
