/*
 * Renders the buttons, mark, orb and symbols on dark sheets, then checks sampled pixels, sizes and
 * accessibility data against the palette and the widgets' own accessors. The tests call
 * testing::application() first, because Qt widgets need an application object. Widgets handed to a
 * layout become children of the stack-allocated sheet, which deletes them when it leaves scope.
 * Positions inside a sheet are read after its screenshot, once the layout has placed the children.
 */
#include "style/orrin_style.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QGridLayout>
#include <QLabel>
#include <QTest>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "style/orb/orb_layout.hpp"
#include "style/orrin_symbols.hpp"
#include "tests/support/qt/qt_test_support.hpp"

namespace valtric::style {
namespace {

using testing::near;
using testing::rgb;

// Samples the horizontal middle of `w`, but just 4 pixels below its top edge, where a 36-point
// button shows its plate and not its label. The point is mapped into `root`, so `image` must be a
// picture of `root` and `w` one of its descendants.
QRgb centre(const QImage& image, const QWidget* w, const QWidget* root, QPoint offset = {}) {
  return image.pixel(w->mapTo(root, QPoint(w->width() / 2, 4) + offset));
}

TEST(OrrinStyle, ButtonsAreDrawnAsTheirKindSays) {
  testing::application();
  QWidget sheet;
  darkLook(&sheet);
  auto* grid = new QGridLayout(&sheet);
  auto* plain = new OrrinButton("Plain", "");
  auto* primary = new OrrinButton("Primary", "", true);
  auto* stop = new OrrinButton("Stop", "stop.fill", false, true);
  auto* both = new OrrinButton("Both", "", true, true);
  auto* disabled = new OrrinButton("Disabled", "", true);
  disabled->setEnabled(false);
  auto* pressed = new OrrinButton("Pressed", "house");
  // Sets the pressed look directly, with no mouse event, so the state holds while the screenshot
  // is taken.
  pressed->setDown(true);
  grid->addWidget(plain, 0, 0);
  grid->addWidget(primary, 0, 1);
  grid->addWidget(stop, 1, 0);
  grid->addWidget(both, 1, 1);
  grid->addWidget(disabled, 2, 0);
  grid->addWidget(pressed, 2, 1);
  sheet.resize(420, 180);
  const QImage image = testing::screenshot(&sheet, "style-buttons");

  EXPECT_EQ(primary->labelColour(), QColor(Qt::black));
  EXPECT_EQ(stop->labelColour(), qcolour(OrrinStyle::accent));
  // Both flags are set on this button, so the check fixes their precedence: primary's black wins
  // over stop's accent.
  EXPECT_EQ(both->labelColour(), QColor(Qt::black)) << "a stop button that is also primary is drawn as primary";
  EXPECT_EQ(plain->labelColour(), QColor(Qt::white));
  EXPECT_EQ(plain->height(), 36);
  // Near the top edge the primary gradient starts light; a plain plate is white at 7.4 % on base.
  const QRgb top = centre(image, primary, &sheet);
  EXPECT_GT(qBlue(top), 240);
  EXPECT_GT(qGreen(top), qRed(top));
  const auto base = OrrinStyle::base;
  const Colour plainOnBase{base.red + (1 - base.red) * 0.074, base.green + (1 - base.green) * 0.074,
                           base.blue + (1 - base.blue) * 0.074};
  // White at 7.4 % moves each channel that share of the way to 1: a base channel of 0.1 would
  // become 0.1 + 0.9 × 0.074 = 0.1666.
  EXPECT_TRUE(near(centre(image, plain, &sheet), rgb(plainOnBase)));
  // Disabled: the gradient at 46 % over the base.
  const QRgb faded = centre(image, disabled, &sheet);
  // Blue has to fall between the full gradient and the bare base, which fails both when no fading
  // happens and when the plate is not drawn.
  EXPECT_LT(qBlue(faded), qBlue(top));
  EXPECT_GT(qBlue(faded), qBlue(rgb(base)));
  QTest::mouseClick(disabled, Qt::LeftButton);
  EXPECT_FALSE(disabled->isDown()) << "pressing a disabled button changes nothing";
}

TEST(OrrinStyle, MarkScalesFromItsDesignHeight) {
  testing::application();
  EXPECT_EQ(OrrinMark::designWidth * (730 / OrrinMark::designHeight), 478);
  OrrinMark mark(300);
  const double s = 300 / OrrinMark::designHeight;
  // The widget must hold the drawing's diagonal, so that tilting cannot clip it. At height 300 the
  // scale is 300 / 730 = 0.411, the width 196.4 and the diagonal about 358.6, so at least 358 is
  // required.
  EXPECT_GE(mark.width(), int(std::hypot(478 * s, 300)));
  QWidget sheet;
  darkLook(&sheet);
  auto* layout = new QHBoxLayout(&sheet);
  layout->addWidget(new OrrinMark(300));
  layout->addWidget(new OrrinMark(48));
  layout->addWidget(new OrrinMark(23));
  testing::screenshot(&sheet, "style-mark");
}

TEST(OrrinStyle, OrbAnnouncesItsLevelOnlyWhileLive) {
  testing::application();
  EXPECT_EQ(VoiceOrb::levelText(0.37), "37 percent");
  // Tells truncation from rounding: 99.9 rounded to nearest would read 100 percent.
  EXPECT_EQ(VoiceOrb::levelText(0.999), "99 percent");
  EXPECT_EQ(VoiceOrb::levelText(1), "100 percent");
  QWidget sheet;
  darkLook(&sheet);
  auto* layout = new QHBoxLayout(&sheet);
  struct State {
    double level;
    bool live, paused, interrupted;
  } states[] = {{0, false, true, false}, {0.37, true, false, false}, {0.999, true, false, true}, {1, true, true, true}};
  std::vector<VoiceOrb*> orbs;
  for (const auto& s : states) {
    auto* orb = new VoiceOrb(s.level, s.live, s.paused, s.interrupted);
    // Equal sizes are needed for the whole-image comparison at the end of the test.
    orb->setFixedSize(110, 110);
    layout->addWidget(orb);
    orbs.push_back(orb);
  }
  const QImage image = testing::screenshot(&sheet, "style-orb-states");
  for (VoiceOrb* orb : orbs) {
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(orb);
    // Asserts instead of expecting, because the lines below dereference the pointer.
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->text(QAccessible::Name), "Microphone level");
    EXPECT_EQ(element->text(QAccessible::Value).toStdString(), VoiceOrb::levelText(orb->level()));
    // An orb that is not live keeps its name and value but is reported as invisible to assistive
    // tools. The first state, with live false, covers that case.
    EXPECT_EQ(element->state().invisible, !orb->live());
    EXPECT_EQ(element->childCount(), 0);
  }
  // The states do not change the picture.
  const QImage first = orbs[0]->grab().toImage(), last = orbs[3]->grab().toImage();
  // The first and last orbs differ in level, live and interrupted, so equal grabs show that none
  // of these three reaches the painting.
  EXPECT_EQ(first, last);
}

TEST(OrrinStyle, OrbShowsItsPictureInThePalette) {
  testing::application();
  const QImage picture(":/Orb");
  // Stops here if the resource is absent, since the orb would then draw the mark and the colour
  // probes below would fail for a less obvious reason.
  ASSERT_FALSE(picture.isNull()) << "the Orb picture is compiled in";
  EXPECT_EQ(picture.width(), picture.height());
  QWidget sheet;
  darkLook(&sheet);
  auto* layout = new QHBoxLayout(&sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* orb = new VoiceOrb(0.5, true, false, false);
  orb->setFixedSize(220, 220);
  layout->addWidget(orb);
  const QImage shot = testing::screenshot(&sheet, "style-orb");
  const double r = 110;
  // Takes offsets in orb radii from the centre, with y pointing down, and truncates to whole
  // pixels: 0.3 gives 110 + 33 = 143, and -0.98 gives 2.2, so pixel 2.
  const auto at = [&](double dx, double dy) { return shot.pixel(orb->mapTo(&sheet, QPoint(r + dx * r, r + dy * r))); };
  struct Probe {
    const char* where;
    double dx, dy;
    Colour colour;
  } probes[] = {{"outside the glow", -0.98, -0.98, OrrinStyle::base},
                {"the ocean ring", 0, (orb::core + orb::body) / 2, OrrinInk::ocean},
                {"the accent core", 0.3, 0.3, OrrinStyle::accent},
                {"the highlight", orb::highlightOffset, orb::highlightOffset, OrrinStyle::ocean[0]}};
  for (const Probe& p : probes) EXPECT_TRUE(testing::near(at(p.dx, p.dy), testing::rgb(p.colour))) << p.where;
}

// Without a readable picture the orb shows the mark at its fallback height, as the mark itself
// draws it; with the app's picture it does not.
TEST(OrrinStyle, OrbFallsBackToTheMarkWithoutItsPicture) {
  testing::application();
  // The process id in the name keeps test processes running at the same time from sharing the
  // file.
  const auto unreadable = std::filesystem::path(::testing::TempDir()) / ("orb-" + std::to_string(::getpid()) + ".png");
  // The temporary stream closes at the end of this statement, so the text is on disk before an orb
  // is given the path.
  std::ofstream(unreadable) << "no picture";
  QWidget sheet;
  darkLook(&sheet);
  auto* layout = new QHBoxLayout(&sheet);
  auto* missing = new VoiceOrb(0.5, true, false, false, nullptr, ":/NoSuchOrb");
  auto* broken = new VoiceOrb(0.5, true, false, false, nullptr, QString::fromStdString(unreadable.string()));
  auto* mark = new OrrinMark(VoiceOrb::fallbackMarkHeight);
  auto* app = new VoiceOrb(0.5, true, false, false);
  for (QWidget* w : std::initializer_list<QWidget*>{missing, broken, mark, app}) {
    // One common size lets the cropped areas be compared pixel by pixel.
    w->setFixedSize(110, 110);
    layout->addWidget(w);
  }
  const QImage shot = testing::screenshot(&sheet, "style-orb-fallback");
  // Removed only after the screenshot, so the file exists throughout the construction and painting
  // of the orb that names it.
  std::filesystem::remove(unreadable);
  const auto area = [&](QWidget* w) { return shot.copy(QRect(w->mapTo(&sheet, QPoint(0, 0)), w->size())); };
  EXPECT_EQ(area(missing), area(mark)) << "a missing picture";
  EXPECT_EQ(area(broken), area(mark)) << "a file that is no picture";
  EXPECT_NE(area(app), area(mark)) << "the app's own picture";
  // The mark is drawn, not left out: about its 31 by 48 points differ from the sheet.
  const QImage drawn = area(mark);
  // The crop's corner pixel stands for the background. The mark's box is about 31.4 × 48 = 1509
  // pixels of the 12100 in the crop, so the bounds reject both an empty crop and a filled one.
  int inked = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x) inked += !near(drawn.pixel(x, y), drawn.pixel(0, 0));
  EXPECT_GT(inked, 1000);
  EXPECT_LT(inked, 2500);
}

TEST(OrrinSymbols, EveryNameTheWindowsUseIsDrawn) {
  testing::application();
  const char* names[] = {"house",
                         "rectangle.on.rectangle",
                         "square.grid.2x2",
                         "chevron.down",
                         "chevron.left",
                         "magnifyingglass",
                         "arrow.up",
                         "arrow.down",
                         "return",
                         "delete.left",
                         "paperplane.fill",
                         "stop.fill",
                         "xmark",
                         "book",
                         "iphone",
                         "iphone.gen3",
                         "waveform",
                         "waveform.circle",
                         "cursorarrow.click.2",
                         "checkmark.circle.fill",
                         "info.circle",
                         "bell",
                         "qrcode",
                         "qrcode.viewfinder",
                         "lock",
                         "wifi",
                         "globe",
                         "laptopcomputer",
                         "hammer",
                         "mic",
                         "button.programmable"};
  QWidget sheet;
  darkLook(&sheet);
  auto* grid = new QGridLayout(&sheet);
  int i = 0;
  for (const char* name : names) {
    // Asked separately because an unknown name still paints a small circle, so a missing drawing
    // would not show up as an empty widget.
    EXPECT_TRUE(knownSymbol(name)) << name;
    // Eight to a row: index 8 starts the second row, and the last of the 31 names, index 30, lands
    // in row 3, column 6.
    grid->addWidget(new SymbolView(name, 28, Qt::white), i / 8, i % 8);
    ++i;
  }
  EXPECT_FALSE(knownSymbol("no.such.symbol"));
  testing::screenshot(&sheet, "style-symbols");
}

}  // namespace
}  // namespace valtric::style
