/*
 * Drives the pairing window through its public setters and checks what a person would see and what
 * the caller would poll. The first test runs a table of states, each in a fresh window, comparing
 * texts, button places and pixels of a screenshot. The second simulates clicks and Escape and
 * reads the outcome through takeRetry(), serve() and the recorded links.
 */
#include "companion/qt/pairing_window.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::companion::qt {
namespace {

using Style = phone::words::PairingPanel::StatusStyle;

// Whether some pixel of `area` in `image` is within a few steps of `colour`.
bool shows(const QImage& image, QRect area, QColor colour) {
  // QRect's bottom() and right() are the last row and column inside it, hence the inclusive
  // bounds.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QRgb p = image.pixel(x, y);
      // Glyph edges are blended with the background, so a match comes from the solid inside of a
      // stroke; 3 levels per channel allow for rounding.
      if (std::abs(qRed(p) - colour.red()) <= 3 && std::abs(qGreen(p) - colour.green()) <= 3 &&
          std::abs(qBlue(p) - colour.blue()) <= 3)
        return true;
    }
  return false;
}

// Each state the set-up puts the window in, as a person sees it.
TEST(PairingWindow, EachStateShowsItsTextsAndButtons) {
  testing::application();
  struct State {
    const char* name;
    std::function<void(PairingWindow&)> drive;
    QString status, note;
    bool retry;
    int cancelX;
  };
  const auto normal = [](PairingWindow& w, const char* status, const char* note) {
    w.setRetryShown(false);
    w.setStatus(status, Style::normal);
    w.setNote(note);
  };
  // The "waiting" row drives nothing and so pins what the constructor sets up. "verifying" sets no
  // note and therefore expects the constructor's one to remain.
  for (const auto& s : std::vector<State>{
           {"waiting", [](PairingWindow&) {}, "Waiting for iPhone\u2026", "Keep both devices on the same Wi-Fi.", false,
            188},
           {"making-visible",
            [&](PairingWindow& w) {
              normal(w, "Making this Mac visible\u2026", "Allow Local Network access on this Mac when asked.");
            },
            "Making this Mac visible\u2026", "Allow Local Network access on this Mac when asked.", false, 188},
           {"check-wifi",
            [](PairingWindow& w) {
              w.setRetryShown(true);
              w.setStatus("Check your Wi-Fi", Style::normal);
              w.setNote("Allow Varora Orrin in Local Network, then choose Retry.");
            },
            "Check your Wi-Fi", "Allow Varora Orrin in Local Network, then choose Retry.", true, 35},
           {"allow-local-network",
            [](PairingWindow& w) {
              w.setRetryShown(true);
              w.setStatus("Allow Local Network access", Style::normal);
              w.setNote("Allow Varora Orrin in Local Network, then choose Retry.");
            },
            "Allow Local Network access", "Allow Varora Orrin in Local Network, then choose Retry.", true, 35},
           {"no-dnssd",
            [](PairingWindow& w) {
              w.setRetryShown(true);
              w.setStatus("DNS-SD isn\u2019t running", Style::normal);
              w.setNote("Start avahi-daemon on this computer, then choose Retry.");
            },
            "DNS-SD isn\u2019t running", "Start avahi-daemon on this computer, then choose Retry.", true, 35},
           {"code",
            [](PairingWindow& w) {
              w.setRetryShown(false);
              // The status is text, so a code's leading zero is kept.
              w.setStatus("042917", Style::code);
              w.setNote("Enter this code on your iPhone.");
            },
            "042917", "Enter this code on your iPhone.", false, 188},
           {"verifying",
            [](PairingWindow& w) {
              w.setRetryShown(false);
              w.setCancelEnabled(false);
              w.setStatus("Verifying your iPhone\u2026", Style::normal);
            },
            "Verifying your iPhone\u2026", "Keep both devices on the same Wi-Fi.", false, 188},
       }) {
    // A new window for each state keeps one row's settings from leaking into the next. The null
    // opener is fine because no link is pressed here.
    PairingWindow window(nullptr);
    window.show();
    s.drive(window);
    const QImage image = testing::screenshot(window.window(), std::string("pairing-window-") + s.name);
    // Holds only if the picture has one pixel per point, which the pixel positions used below
    // depend on too.
    EXPECT_EQ(image.size(), QSize(486, 328)) << s.name;
    EXPECT_EQ(window.window()->windowTitle(), QString::fromUtf8("Varora Orrin \u00b7 Pair iPhone")) << s.name;
    EXPECT_FALSE(window.window()->windowFlags() & Qt::WindowCloseButtonHint) << s.name;
    EXPECT_EQ(window.status()->text(), s.status) << s.name;
    EXPECT_EQ(window.note()->text(), s.note) << s.name;
    // isVisibleTo() asks whether the button would show along with its window, so the answer comes
    // from the button's own hidden state.
    EXPECT_EQ(window.retryButton()->isVisibleTo(window.window()), s.retry) << s.name;
    EXPECT_EQ(window.settingsButton()->isVisibleTo(window.window()), s.retry) << s.name;
    // The expected top is in Qt's coordinates: 328 high, less the 24 margin and the 34 button,
    // gives 270.
    EXPECT_EQ(window.cancelButton()->geometry(), QRect(s.cancelX, 270, 108, 34)) << s.name;
    // The background fractions as 8-bit levels: 0.105 x 255 is 26.8, so 27, and 0.114 x 255 is
    // 29.1, so 29.
    EXPECT_TRUE(testing::near(image.pixel(3, 3), qRgb(27, 27, 29))) << s.name;
    // The code is drawn in its own colour, the other states in white.
    const QColor code = QColor::fromRgbF(1.0, 0.3803921568627451, 0.2980392156862745);
    // Checked both ways: the code's colour must appear in the "code" state and be absent from all
    // the others.
    EXPECT_EQ(shows(image, window.status()->geometry(), code), std::string(s.name) == "code") << s.name;
  }
}

// Retry is taken once, the settings button opens the Local Network settings, and Cancel or Escape
// cancel, except while Cancel is disabled.
TEST(PairingWindow, ButtonsAndEscapeAnswerTheSetUp) {
  testing::application();
  std::vector<std::string> opened;
  PairingWindow window([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  window.show();
  // Retry and the settings button start hidden, so they are shown before being clicked.
  window.setRetryShown(true);
  QTest::mouseClick(window.retryButton(), Qt::LeftButton);
  EXPECT_TRUE(window.takeRetry());
  // The first call consumed the click.
  EXPECT_FALSE(window.takeRetry());
  QTest::mouseClick(window.settingsButton(), Qt::LeftButton);
  EXPECT_EQ(opened,
            std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork"});
  EXPECT_TRUE(window.serve());
  window.setCancelEnabled(false);
  // The key goes to the dialog, where QDialog turns Escape into reject(), the override that looks
  // at whether Cancel is enabled.
  QTest::keyClick(window.window(), Qt::Key_Escape);
  EXPECT_TRUE(window.serve()) << "no cancelling while Cancel is disabled";
  window.setCancelEnabled(true);
  QTest::keyClick(window.window(), Qt::Key_Escape);
  EXPECT_FALSE(window.serve());

  // The first window remains cancelled after Escape, so the Cancel button needs a window of its
  // own to prove anything.
  PairingWindow clicked(nullptr);
  clicked.show();
  QTest::mouseClick(clicked.cancelButton(), Qt::LeftButton);
  EXPECT_FALSE(clicked.serve());
  // Cancelling only set the flag; it is this call that takes the window off the screen.
  clicked.close();
  EXPECT_FALSE(clicked.window()->isVisible());
}

}  // namespace
}  // namespace valtric::companion::qt
