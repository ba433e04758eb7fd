/*
 * Checks the alert in two ways: built directly, for its texts, sizes and colours, and run through
 * `ask`, for its answers. `ask` blocks until the dialog ends, so the second test queues a zero
 * timer beforehand; that fires inside the dialog's own event loop, finds the alert as the active
 * modal widget and answers it.
 */
#include "companion/qt/peer_chooser.hpp"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "base/failure.hpp"
#include "tests/support/qt/qt_test_support.hpp"
#include "tests/support/cli/expect_failure.hpp"

namespace valtric::companion::qt {
namespace {

using valtric::testing::failureText;

using phone::tailscale::TailPhone;

// Rows are built from the name and the address; the first string of each phone does not appear in
// the pop-up.
const std::vector<TailPhone> kPhones = {{"ANA", "100.64.0.7", "Ana\u2019s iPhone"},
                                        {"ZED", "100.64.0.9", "Zed\u2019s iPhone"}};

TEST(PeerChooser, OffersEachIphoneByNameAndAddress) {
  testing::application();
  PeerChooser alert(kPhones);
  const QImage image = testing::screenshot(&alert, "peer-chooser");
  EXPECT_NE(testing::findShown<QLabel>(&alert, "Choose your iPhone"), nullptr);
  EXPECT_NE(testing::findShown<QLabel>(&alert,
                                       "Select the iPhone you paired with Varora Orrin. Your Mac will verify "
                                       "it before enabling remote access."),
            nullptr);
  ASSERT_EQ(alert.popUp()->count(), 2);
  EXPECT_EQ(alert.popUp()->itemText(0), QString::fromUtf8("Ana\u2019s iPhone  \u00b7  100.64.0.7"));
  EXPECT_EQ(alert.popUp()->itemText(1), QString::fromUtf8("Zed\u2019s iPhone  \u00b7  100.64.0.9"));
  EXPECT_EQ(alert.popUp()->size(), QSize(325, 28));
  EXPECT_EQ(alert.verifyButton()->text(), "Verify iPhone");
  EXPECT_EQ(alert.cancelButton()->text(), "Cancel");
  EXPECT_FALSE(alert.windowFlags() & Qt::WindowCloseButtonHint);
  // Pixel (3, 3) lies within the 20-pixel margins, where no child widget draws and the fill from
  // paintEvent shows.
  EXPECT_TRUE(testing::near(image.pixel(3, 3), testing::rgb(style::OrrinStyle::base)));

  // The pop-up open, its list in the same colours.
  alert.popUp()->showPopup();
  // Lets the list's pending show and layout events run before it is looked up and grabbed.
  QApplication::processEvents();
  QWidget* list = alert.popUp()->view()->window();
  ASSERT_TRUE(list->isVisible());
  const QImage open = list->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_TRUE(open.save(QString::fromStdString((testing::screenshotFolder() / "peer-chooser-list.png").string())));
  EXPECT_TRUE(testing::near(open.pixel(open.width() - 3, open.height() - 3), testing::rgb(style::OrrinStyle::raised)));
  alert.popUp()->hidePopup();
}

// Run modally as the service runs it: the one selected when "Verify iPhone" is chosen; Cancel and
// Escape leave remote access as it was.
TEST(PeerChooser, AskGivesTheSelectedIphoneOrLeavesRemoteAccessUnchanged) {
  testing::application();
  QTimer::singleShot(0, [] {
    auto* alert = dynamic_cast<PeerChooser*>(QApplication::activeModalWidget());
    ASSERT_NE(alert, nullptr);
    // Picks the second row because the pop-up starts on the first: an answer that ignored the
    // selection would give kPhones[0] and fail.
    alert->popUp()->setCurrentIndex(1);
    QTest::mouseClick(alert->verifyButton(), Qt::LeftButton);
  });
  EXPECT_EQ(PeerChooser::ask(kPhones), kPhones[1]);
  for (bool escape : {false, true}) {
    QTimer::singleShot(0, [escape] {
      auto* alert = dynamic_cast<PeerChooser*>(QApplication::activeModalWidget());
      ASSERT_NE(alert, nullptr);
      if (escape) {
        QTest::keyClick(alert, Qt::Key_Escape);
      } else {
        QTest::mouseClick(alert->cancelButton(), Qt::LeftButton);
      }
    });
    // Both ways end the dialog as Rejected, so `chosen` throws; the text compared holds the
    // message and the code 130.
    EXPECT_EQ(failureText([] { PeerChooser::ask(kPhones); }), "Remote access unchanged. (130)") << escape;
  }
}

}  // namespace
}  // namespace valtric::companion::qt
