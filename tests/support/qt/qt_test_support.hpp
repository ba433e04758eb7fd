// What the companion's window tests share: the offscreen application, screenshots and probes.
#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "style/orrin_palette.hpp"
#include "tests/support/qt/offscreen_gui.hpp"

namespace valtric::testing {

inline QApplication* application() {
  static int argc = 1;
  static char name[] = "companion-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return app;
}

// Lays `widget` out, grabs it and writes it as build/screenshots/<name>.png.
inline QImage screenshot(QWidget* widget, const std::string& name) {
  widget->adjustSize();
  widget->show();
  QApplication::processEvents();
  QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const auto file = screenshotFolder() / (name + ".png");
  EXPECT_TRUE(image.save(QString::fromStdString(file.string()), "PNG")) << file;
  return image;
}

// The palette colour in 8-bit sRGB, as a flat area of it is drawn.
inline QRgb rgb(const style::Colour& c) {
  auto byte = [](double v) { return int(v * 255 + 0.5); };
  return qRgb(byte(c.red), byte(c.green), byte(c.blue));
}

// Within one step of each channel (the painter's rounding).
inline ::testing::AssertionResult near(QRgb actual, QRgb expected) {
  if (std::abs(qRed(actual) - qRed(expected)) <= 1 && std::abs(qGreen(actual) - qGreen(expected)) <= 1 &&
      std::abs(qBlue(actual) - qBlue(expected)) <= 1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << std::hex << "pixel #" << (actual & 0xffffff) << " is not #"
                                       << (expected & 0xffffff);
}

}  // namespace valtric::testing

#include <QLabel>
#include <QPushButton>

#include <unistd.h>

#include "tests/support/pelorus/command_output.hpp"

namespace valtric::testing {

// Every text zbarimg reads in the PNG `file`, one a line; empty when it finds none.
inline std::string zbarRead(const std::filesystem::path& file) {
  const std::string command = "zbarimg --raw -q '" + file.string() + "' 2>/dev/null";
  return pelorus::testing::command_output(command);
}

// Writes `image` to a file of this process and reads its codes back.
inline std::string zbarRead(const QImage& image, const std::string& name) {
  const auto file = std::filesystem::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()) + ".png");
  image.save(QString::fromStdString(file.string()), "PNG");
  std::string read = zbarRead(file);
  std::filesystem::remove(file);
  return read;
}

// The children of `root` of a class of ours, which has no meta-object of its own.
template <typename T>
std::vector<T*> childrenOf(QWidget* root) {
  std::vector<T*> found;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (auto* t = dynamic_cast<T*>(w)) found.push_back(t);
  return found;
}

// The visible child widget of type W whose text or accessible name is `text`.
template <typename W>
W* findShown(QWidget* root, const QString& text) {
  for (W* w : root->findChildren<W*>()) {
    if ((w->text() == text || w->accessibleName() == text) && w->isVisibleTo(root)) return w;
  }
  return nullptr;
}

}  // namespace valtric::testing
