/*
 * Checks the reading of the phone's screen twice: linesInside alone on a hand-written table, then
 * the whole way from a drawn PNG through the real Tesseract, so the second test needs that program
 * on the machine.
 */
#include "desktop/server/screen_reading.hpp"

#include <gtest/gtest.h>

#include <QFont>
#include <QImage>
#include <QPainter>

#include "tests/support/cli/run_environment.hpp"
#include "tests/support/qt/offscreen_gui.hpp"

namespace tools::desktop {
namespace {

TEST(ScreenReading, OnlyTheSureWordsOnThePhonesPictureCount) {
  // Tesseract's TSV: level, page, block, paragraph, line, word, left, top, width, height, confidence, text.
  const std::string tsv =
      "level\tpage_num\tblock_num\tpar_num\tline_num\tword_num\tleft\ttop\twidth\theight\tconf\ttext\n"
      "5\t1\t1\t1\t1\t1\t10\t80\t40\t12\t95.1\tHome\n"      // beside the picture
      "5\t1\t2\t1\t1\t1\t120\t160\t50\t12\t91.0\tSafari\n"  // a lower line first in the output
      "5\t1\t3\t1\t1\t1\t120\t80\t50\t12\t96.3\tNotes\n"
      "5\t1\t3\t1\t1\t2\t180\t80\t50\t12\t93.0\tapp\n"
      "5\t1\t4\t1\t1\t1\t120\t200\t20\t12\t30.5\tSettlngs\n"  // unsure
      "5\t1\t5\t1\t1\t1\t120\t220\t8\t12\t90.0\t@\n"          // no word
      "5\t1\t6\t1\t1\t1\tx\ty\t8\t12\t90.0\tbroken\n"
      "5\t1\t7\t1\t1\t1\t120\t52\t40\t12\t96.0\t02:04\n"  // the status bar's clock
      "4\t1\t3\t1\t1\t0\t120\t80\t110\t12\t-1\t\n";
  // The area spans x 100 to 350 and y 50 to 250. Home fails on its place alone, while the clock at
  // y 52 lies inside and falls to its pattern. Notes and app share block 3 and form one line with
  // top 80, so it comes before Safari at 160.
  EXPECT_EQ(linesInside(tsv, {100, 50, 250, 200}), (std::vector<std::string>{"Notes app", "Safari"}));
}

TEST(ScreenReading, ReadsTheWordsOnThePictureOfAViewersShot) {
  valtric::testing::guiApplication();
  valtric::testing::TemporaryFolder folder;
  const auto shot = std::filesystem::path(folder.path()) / "viewer.png";
  QImage image(480, 360, QImage::Format_RGB32);
  image.fill(QColor(10, 12, 20));
  QPainter painter(&image);
  painter.fillRect(200, 40, 240, 280, QColor(28, 40, 72));
  QFont font("DejaVu Sans");
  font.setPixelSize(22);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(30, 100, "Home");
  painter.drawText(240, 100, "Calculator");
  painter.drawText(240, 200, "Settings");
  painter.end();
  // Qt writes this into the PNG as the text chunk phonePicture looks for. The numbers are those of
  // the rectangle filled above, which leaves Home at x 30 outside.
  image.setText("surface", "200 40 240 280");
  ASSERT_TRUE(image.save(QString::fromStdString(shot.string()), "PNG"));

  const auto area = phonePicture(shot);
  ASSERT_TRUE(area);
  EXPECT_EQ(area->x, 200);
  EXPECT_EQ(area->height, 280);
  EXPECT_EQ(readPhoneScreen(shot), (std::vector<std::string>{"Calculator", "Settings"}));
  EXPECT_FALSE(phonePicture(std::filesystem::path(folder.path()) / "none.png"));
}

}  // namespace
}  // namespace tools::desktop
